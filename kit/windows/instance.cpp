// instance.cpp — one running copy per user and session, marked by a named mutex in the
// session's own namespace ("Local\"), with the user's SID in its name. A session has one desktop,
// so the display the environment names plays no part. Windows closes a process's handles when
// it ends, however it ends, and the mutex goes with the last of them: a killed copy leaves
// nothing behind.
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "internal.h"
#include "support.h"

namespace kit {

namespace {

HANDLE mark = nullptr;

struct LocalFreer {
    void operator()(void *memory) const { LocalFree(memory); }
};

// The process token's user (the account) and default owner (for an elevated administrator, the
// Administrators group): who owns the objects the process makes.
struct Identity {
    std::vector<unsigned char> user;   // a SID
    std::vector<unsigned char> owner;  // a SID
    std::wstring user_text;            // the user's SID as text: "S-1-5-21-..."
};

bool token_information(HANDLE token, TOKEN_INFORMATION_CLASS which,
                       std::vector<unsigned char> &data) {
    DWORD size = 0;
    GetTokenInformation(token, which, nullptr, 0, &size);
    if (size == 0) {
        return false;
    }
    data.resize(size);
    return GetTokenInformation(token, which, data.data(), size, &size) != 0;
}

// False with the reason.
bool identity_of_process(Identity &identity, std::string &reason) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        reason = "cannot read the process's user: " + system_message(GetLastError());
        return false;
    }
    const OwnedHandle held(token);
    std::vector<unsigned char> user, owner;
    if (!token_information(token, TokenUser, user) ||
        !token_information(token, TokenOwner, owner)) {
        reason = "cannot read the process's user: " + system_message(GetLastError());
        return false;
    }
    PSID user_sid = reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
    PSID owner_sid = reinterpret_cast<TOKEN_OWNER *>(owner.data())->Owner;
    wchar_t *text = nullptr;
    if (!ConvertSidToStringSidW(user_sid, &text)) {
        reason = "cannot name the process's user: " + system_message(GetLastError());
        return false;
    }
    const std::unique_ptr<void, LocalFreer> held_text(text);
    identity.user_text = text;
    identity.user.assign(static_cast<unsigned char *>(user_sid),
                         static_cast<unsigned char *>(user_sid) + GetLengthSid(user_sid));
    identity.owner.assign(static_cast<unsigned char *>(owner_sid),
                          static_cast<unsigned char *>(owner_sid) + GetLengthSid(owner_sid));
    return true;
}

// Whether the existing mutex was made by someone else: another user could make one of the same
// name first, to keep every copy of this user's from starting. An owner that cannot be read (Wine
// keeps none) counts as this user's.
bool made_by_another_user(HANDLE mutex, Identity &identity) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(mutex, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const std::unique_ptr<void, LocalFreer> held(descriptor);
    return owner != nullptr && !EqualSid(owner, identity.user.data()) &&
           !EqualSid(owner, identity.owner.data());
}

}  // namespace

Claim claim_instance(const DisplayName &, std::string &detail) {
    release_instance();
    detail.clear();
    Identity identity;
    if (!identity_of_process(identity, detail)) {
        return Claim::unavailable;
    }
    const std::wstring name = L"Local\\message-kit-" + identity.user_text;
    const std::string shown = utf8(name);
    OwnedHandle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
    const DWORD error = GetLastError();
    if (!mutex.valid()) {
        detail = "cannot make the mark " + shown + ": " + system_message(error);
        return Claim::unavailable;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        if (made_by_another_user(mutex.get(), identity)) {
            detail = "the mark " + shown + " was made by another user";
            return Claim::unavailable;
        }
        detail = "in this session";
        return Claim::held;
    }
    mark = mutex.release();
    return Claim::taken;
}

void release_instance() {
    if (mark != nullptr) {
        CloseHandle(mark);
        mark = nullptr;
    }
}

}  // namespace kit
