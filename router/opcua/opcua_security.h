// What a secure channel's security policy and a session's user identity
// each add to the protocol, as two small interfaces, so that another policy
// (one that signs and encrypts) or another identity (a user name) is one
// more implementation of them. Offered today: the policy None and the
// anonymous identity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "router/opcua/opcua_binary.h"

namespace dz::opcua {

// MessageSecurityMode.
enum class SecurityMode : uint32_t { Invalid = 0, None = 1, Sign = 2, SignAndEncrypt = 3 };
// UserTokenType.
enum class UserTokenType : uint32_t { Anonymous = 0, UserName = 1, Certificate = 2, IssuedToken = 3 };

inline constexpr char kSecurityPolicyNoneUri[] = "http://opcfoundation.org/UA/SecurityPolicy#None";

class SecurityPolicy {
public:
    virtual ~SecurityPolicy() = default;
    virtual const char* uri() const = 0;
    virtual SecurityMode mode() const = 0;
    // The OPN's asymmetric header: our certificate and the thumbprint of the
    // server's (null for None).
    virtual Bytes sender_certificate() const = 0;
    virtual Bytes receiver_thumbprint() const = 0;
    // The nonce the OPN request carries.
    virtual Bytes client_nonce() = 0;
    // How many body bytes fit in a chunk of `chunk_size` bytes of which
    // `header_size` (message, security and sequence headers) are taken.
    virtual size_t max_body_in_chunk(size_t chunk_size, size_t header_size) const = 0;
    // Signs and encrypts a whole chunk in place; `secured_from` is where the
    // part to encrypt begins (the sequence header). False on failure.
    virtual bool protect(std::vector<uint8_t>& chunk, size_t secured_from) = 0;
    // Checks and decrypts a received chunk: on success [body_begin, body_end)
    // is the body within it (`body_begin` is given as where the sequence
    // header ends and may move).
    virtual bool unprotect(const uint8_t* chunk, size_t size, size_t& body_begin, size_t& body_end) = 0;
};

// SecurityPolicy None: nothing is signed or encrypted.
class SecurityPolicyNone final : public SecurityPolicy {
public:
    const char* uri() const override { return kSecurityPolicyNoneUri; }
    SecurityMode mode() const override { return SecurityMode::None; }
    Bytes sender_certificate() const override { return Bytes(); }
    Bytes receiver_thumbprint() const override { return Bytes(); }
    Bytes client_nonce() override { return Bytes(std::string()); }
    size_t max_body_in_chunk(size_t chunk_size, size_t header_size) const override
    {
        return chunk_size > header_size ? chunk_size - header_size : 0;
    }
    bool protect(std::vector<uint8_t>&, size_t) override { return true; }
    bool unprotect(const uint8_t*, size_t size, size_t& body_begin, size_t& body_end) override
    {
        if (body_begin > size) return false;
        body_end = size;
        return true;
    }
};

// One user token policy of an endpoint, as GetEndpoints lists it.
struct UserTokenPolicy {
    Bytes policy_id;
    UserTokenType token_type = UserTokenType::Anonymous;
    Bytes security_policy_uri;
};

class UserIdentity {
public:
    virtual ~UserIdentity() = default;
    virtual UserTokenType token_type() const = 0;
    // The ActivateSession's user identity token for the server's policy of
    // our token type; `server_nonce` is the session's.
    virtual ExtensionObject token(const UserTokenPolicy& policy, const Bytes& server_nonce) = 0;
};

// The anonymous identity: an AnonymousIdentityToken naming the policy.
class AnonymousIdentity final : public UserIdentity {
public:
    UserTokenType token_type() const override { return UserTokenType::Anonymous; }
    ExtensionObject token(const UserTokenPolicy& policy, const Bytes& server_nonce) override;
};

}  // namespace dz::opcua
