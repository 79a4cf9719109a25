// The signature of a program on the machines that build media: osslsigncode's verify, run as a
// child (argument vector, no shell). Chosen over OpenSSL's PKCS#7 functions, which check the
// signed data but not that it is the program's Authenticode digest: that digest (the PE file
// without its checksum, its certificate table entry and the table) and the indirect-data
// structure around it would be hand-written here, while osslsigncode computes and checks them as
// a whole, with the certificate chain, and is the tool that cmake/sign.py signs with. Revocation
// lists are not fetched: the check needs no network.
#include <glib.h>

#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "media/program_signature.h"

namespace prerq {
namespace {

struct GlibFree {
    void operator()(gchar* text) const { g_free(text); }
};
using GlibText = std::unique_ptr<gchar, GlibFree>;
struct GlibErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

std::string AfterPrefix(const std::string& text, std::size_t at, std::size_t prefix) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string value = text.substr(at + prefix, end - at - prefix);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r' || value.back() == '\t')) value.pop_back();
    return value;
}

// The common name of a subject as osslsigncode prints it ("/C=US/O=Contoso/CN=Contoso Ltd.").
// A subject with more than one CN, or a CN whose value holds "/CN=", cannot be told apart in that
// form: the whole subject is then the signer, which names nobody's expected signer by accident.
std::string CommonName(const std::string& subject) {
    const std::size_t first = subject.find("/CN=");
    if (first == std::string::npos || subject.find("/CN=", first + 1) != std::string::npos) return subject;
    std::string name = subject.substr(first + 4);
    const std::size_t next = name.find('/');
    return next == std::string::npos ? name : name.substr(0, next);
}

}  // namespace

bool TakesTrustedCertificates() { return true; }

ProgramSignature SignatureOfProgram(const std::filesystem::path& program, const std::wstring& trustedCertificates) {
    ProgramSignature result;
    std::vector<std::string> arguments = {"osslsigncode", "verify", "-ignore-cdp", "-in", program.string()};
    if (!trustedCertificates.empty()) {
        arguments.push_back("-CAfile");
        arguments.push_back(ToUtf8(trustedCertificates));
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    gchar* out = nullptr;
    gchar* err = nullptr;
    GError* failure = nullptr;
    gint status = 0;
    const gboolean ran = g_spawn_sync(nullptr, argv.data(), nullptr,
                                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL),
                                      nullptr, nullptr, &out, &err, &status, &failure);
    const GlibText outText(out), errText(err);
    const std::unique_ptr<GError, GlibErrorFree> error(failure);
    if (!ran) {
        result.why = L"osslsigncode, which checks signatures here, cannot be started: " + FromUtf8(error->message);
        return result;
    }
    const std::string text = std::string(out ? out : "") + "\n" + (err ? err : "");

    const std::size_t signer = text.find("Signer #0:");
    const std::size_t subject = signer == std::string::npos ? signer : text.find("Subject: ", signer);
    if (subject != std::string::npos) result.signer = FromUtf8(CommonName(AfterPrefix(text, subject, 9)));
    if (text.find("No signature found") != std::string::npos) {
        result.state = ProgramSignature::State::Unsigned;
    } else if (text.find("Unrecognized file type") != std::string::npos ||
               text.find("unsupported input file type") != std::string::npos) {
        result.why = L"osslsigncode does not take it as a program";
    } else if (g_spawn_check_wait_status(status, nullptr) && text.find("Signature verification: ok") != std::string::npos) {
        result.state = ProgramSignature::State::Verified;
    } else {
        result.state = ProgramSignature::State::NotVerified;
        const std::size_t reason = text.find("Error: ");
        if (text.find("MISMATCH") != std::string::npos)
            result.why = L"the file was changed after it was signed";
        else if (reason != std::string::npos)
            result.why = L"its certificate chain: " + FromUtf8(AfterPrefix(text, reason, 7));
        else
            result.why = L"osslsigncode verify failed";
    }
    return result;
}

}  // namespace prerq
