// Who signed a Windows program and whether its Authenticode signature holds, as the machine that
// runs the check judges it (win32/ and posix/program_signature.cpp): on Windows WinVerifyTrust,
// the verdict that Windows itself gives the program; elsewhere osslsigncode, the tool that the
// build signs with.
#pragma once

#include <filesystem>
#include <string>

namespace prerq {

struct ProgramSignature {
    enum class State {
        Unsigned,     // no signature at all
        Verified,     // the signature matches the file and its certificate chain is trusted here
        NotVerified,  // a signature that does not match the file, or whose chain is not trusted
        NotChecked,   // the means of checking are not on this machine, or the file is no program
    };
    State state = State::NotChecked;
    // The common name of the signer's certificate subject; empty when it cannot be read.
    std::wstring signer;
    // Why it does not verify, or why it was not checked, in a few words.
    std::wstring why;
};

// trustedCertificates: a PEM file of certificates trusted in place of the system's roots; empty:
// the system's own. Only the native checker takes one (on Windows the certificate stores decide).
ProgramSignature SignatureOfProgram(const std::filesystem::path& program, const std::wstring& trustedCertificates);

// Whether SignatureOfProgram can take trustedCertificates on this system.
bool TakesTrustedCertificates();

}  // namespace prerq
