// The signature of a program on Windows: WinVerifyTrust, the verdict that Windows itself gives a
// downloaded program, with the signer's certificate from the same verification. wintrust.dll and
// crypt32.dll are loaded from the system directory only: prerq-check.exe lies beside Setup.exe on
// the media, and a DLL of either name there would otherwise be loaded instead. No revocation list
// is fetched and nothing but the cache is asked for, so that the check needs no network.
#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>

#include "media/program_signature.h"
#include "win32_platform.h"

namespace prerq {
namespace {

// WINTRUST_ACTION_GENERIC_VERIFY_V2 (softpub.h), spelled out so that no GUID library is linked.
constexpr GUID kVerifyAuthenticode = {0xaac56b, 0xcd44, 0x11d0, {0x8c, 0xc2, 0x00, 0xc0, 0x4f, 0xc2, 0x95, 0xee}};

// The module members stand first because members are initialised in declaration order, and each
// pointer below is looked up in a module that must already be loaded. The struct keeps both
// modules for as long as it lives, so the pointers stay valid with it.
struct Wintrust {
    setup::UniqueModule wintrust = setup::LoadFromSystemDirectory(L"wintrust.dll");
    setup::UniqueModule crypt32 = setup::LoadFromSystemDirectory(L"crypt32.dll");
    decltype(&::WinVerifyTrust) verify = Get<decltype(&::WinVerifyTrust)>(wintrust, "WinVerifyTrust");
    decltype(&::WTHelperProvDataFromStateData) providerData =
        Get<decltype(&::WTHelperProvDataFromStateData)>(wintrust, "WTHelperProvDataFromStateData");
    decltype(&::WTHelperGetProvSignerFromChain) signer =
        Get<decltype(&::WTHelperGetProvSignerFromChain)>(wintrust, "WTHelperGetProvSignerFromChain");
    decltype(&::WTHelperGetProvCertFromChain) certificate =
        Get<decltype(&::WTHelperGetProvCertFromChain)>(wintrust, "WTHelperGetProvCertFromChain");
    decltype(&::CertGetNameStringW) name = Get<decltype(&::CertGetNameStringW)>(crypt32, "CertGetNameStringW");

    // A module that did not load and a function that was not found both leave a null pointer, so
    // this one test covers both. Call nothing through the struct before it has passed.
    bool Complete() const { return verify && providerData && signer && certificate && name; }

    template <typename F>
    static F Get(const setup::UniqueModule& module, const char* function) {
        // GetProcAddress gives a generic function pointer; the step through void* turns it into
        // the type that the caller named. Nothing checks that type against the export, so F must
        // come from the declaration of the same function, as the decltype initialisers above
        // ensure.
        return module ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module.get(), function))) : nullptr;
    }
};

// The verification's state, which WinVerifyTrust keeps until it is told to close it.
class VerificationState {
public:
    // Holds references only: the WINTRUST_DATA must be the very one given to the verify call and
    // must outlive this object, since the destructor passes it on again.
    VerificationState(const Wintrust& api, WINTRUST_DATA& data) : m_api(api), m_data(data) {}
    ~VerificationState() {
        // Without a state handle there is nothing to release. Otherwise the same structure goes
        // back with only its action changed, under the same action GUID as the verification.
        if (!m_data.hWVTStateData) return;
        m_data.dwStateAction = WTD_STATEACTION_CLOSE;
        GUID action = kVerifyAuthenticode;
        m_api.verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &m_data);
    }
    VerificationState(const VerificationState&) = delete;
    VerificationState& operator=(const VerificationState&) = delete;

private:
    const Wintrust& m_api;
    WINTRUST_DATA& m_data;
};

// Reads the name out of the open verification state, so it must run before that state is closed.
// Each lookup is tried only when the one before it gave a pointer, and a break anywhere in the
// chain gives an empty name.
std::wstring SignerName(const Wintrust& api, HANDLE state) {
    CRYPT_PROVIDER_DATA* provider = state ? api.providerData(state) : nullptr;
    // Index 0 with FALSE asks for the first signer itself, not for a countersigner such as a time
    // stamp; certificate 0 of its chain is the signer's own, with the issuers after it.
    CRYPT_PROVIDER_SGNR* signer = provider ? api.signer(provider, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* certificate = signer ? api.certificate(signer, 0) : nullptr;
    if (!certificate || !certificate->pCert) return std::wstring();
    // An array and not a literal, because the API takes this argument as a pointer to non-const.
    char commonName[] = szOID_COMMON_NAME;
    wchar_t name[512];
    const DWORD length = api.name(certificate->pCert, CERT_NAME_ATTR_TYPE, 0, commonName, name, ARRAYSIZE(name));
    // The returned length counts the terminating null: "Contoso" gives 8, of which 7 characters
    // are kept. A certificate without a common name gives 1, the null alone, hence the test for
    // more than 1.
    return length > 1 ? std::wstring(name, length - 1) : std::wstring();
}

std::wstring WhyNotVerified(LONG status) {
    switch (static_cast<HRESULT>(status)) {
        case TRUST_E_BAD_DIGEST: return L"the file was changed after it was signed";
        case CERT_E_UNTRUSTEDROOT: return L"its certificate chain ends at a root that this machine does not trust";
        case CERT_E_CHAINING: return L"its certificate chain cannot be built to a trusted root";
        case CERT_E_EXPIRED: return L"its certificate has expired and the signature has no time stamp";
        case TRUST_E_EXPLICIT_DISTRUST: return L"its certificate is explicitly distrusted on this machine";
        case CERT_E_WRONG_USAGE: return L"its certificate is not for code signing";
        case CRYPT_E_SECURITY_SETTINGS: return L"this machine's security settings refuse it";
        default: break;
    }
    // "0x", eight digits and the null take 11 of the 16 places. The cast to unsigned shows a
    // negative status as its usual code: CERT_E_REVOKED, which has no case above, reads
    // 0x800B010C.
    wchar_t code[16];
    wsprintfW(code, L"0x%08lX", static_cast<unsigned long>(status));
    return std::wstring(L"WinVerifyTrust answered ") + code;
}

}  // namespace

bool TakesTrustedCertificates() { return false; }

ProgramSignature SignatureOfProgram(const std::filesystem::path& program, const std::wstring&) {
    ProgramSignature result;
    // Loaded on the first call and kept for later ones. When loading fails, that result is kept
    // too, and each later call returns NotChecked with the same reason.
    static const Wintrust api;
    if (!api.Complete()) {
        result.why = L"wintrust.dll or crypt32.dll cannot be loaded from the system directory";
        return result;
    }
    // The structures below hold bare pointers to this string and to each other, so path, file and
    // data must all stay alive until the state has been closed.
    const std::wstring path = program.wstring();
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL | WTD_REVOCATION_CHECK_NONE;
    GUID action = kVerifyAuthenticode;
    const LONG status = api.verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // Declared after data and file, so it is destroyed before them, on leaving the function. By
    // then the signer's name has been copied into result.
    const VerificationState closed(api, data);
    // Read whatever the status was, so a signer may be named beside NotVerified. A caller that
    // relies on the name must also look at the state.
    result.signer = SignerName(api, data.hWVTStateData);
    switch (static_cast<HRESULT>(status)) {
        case ERROR_SUCCESS: result.state = ProgramSignature::State::Verified; break;
        case TRUST_E_NOSIGNATURE: result.state = ProgramSignature::State::Unsigned; break;
        // The state stays at its initial NotChecked for these two; only the reason is filled in.
        case TRUST_E_SUBJECT_FORM_UNKNOWN:
        case TRUST_E_PROVIDER_UNKNOWN: result.why = L"WinVerifyTrust does not take it as a program"; break;
        default:
            result.state = ProgramSignature::State::NotVerified;
            result.why = WhyNotVerified(status);
    }
    return result;
}

}  // namespace prerq
