// The anonymous identity's token (see opcua_security.h).
#include "router/opcua/opcua_security.h"

#include "router/opcua/opcua_services.h"

namespace dz::opcua {

// Wraps the server's own policy id, written as one string, into an extension object body; the
// nonce goes unused because nothing here is signed.
ExtensionObject AnonymousIdentity::token(const UserTokenPolicy& policy, const Bytes&)
{
    Writer body;
    body.string(policy.policy_id);
    ExtensionObject e;
    e.type_id = NodeId::Num(0, encoding::AnonymousIdentityToken);
    e.has_body = true;
    e.body.assign(body.bytes().begin(), body.bytes().end());
    return e;
}

}  // namespace dz::opcua
