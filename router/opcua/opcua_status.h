// The OPC UA status codes that the client names: the service results and
// operation results a request can meet, and the transport's errors. One
// table, the numbers as the standard gives them; status_name() prints a
// code from it (any other as its hex number).
#pragma once

#include <cstdint>
#include <string>

namespace dz::opcua {

#define DZ_OPCUA_STATUS_CODES(X)                        \
    X(Good, 0x00000000u)                                \
    X(BadUnexpectedError, 0x80010000u)                  \
    X(BadInternalError, 0x80020000u)                    \
    X(BadOutOfMemory, 0x80030000u)                      \
    X(BadResourceUnavailable, 0x80040000u)              \
    X(BadCommunicationError, 0x80050000u)               \
    X(BadEncodingError, 0x80060000u)                    \
    X(BadDecodingError, 0x80070000u)                    \
    X(BadEncodingLimitsExceeded, 0x80080000u)           \
    X(BadTimeout, 0x800a0000u)                          \
    X(BadServiceUnsupported, 0x800b0000u)               \
    X(BadShutdown, 0x800c0000u)                         \
    X(BadServerNotConnected, 0x800d0000u)               \
    X(BadServerHalted, 0x800e0000u)                     \
    X(BadNothingToDo, 0x800f0000u)                      \
    X(BadTooManyOperations, 0x80100000u)                \
    X(BadSecurityChecksFailed, 0x80130000u)             \
    X(BadUserAccessDenied, 0x801f0000u)                 \
    X(BadIdentityTokenInvalid, 0x80200000u)             \
    X(BadIdentityTokenRejected, 0x80210000u)            \
    X(BadSecureChannelIdInvalid, 0x80220000u)           \
    X(BadNonceInvalid, 0x80240000u)                     \
    X(BadSessionIdInvalid, 0x80250000u)                 \
    X(BadSessionClosed, 0x80260000u)                    \
    X(BadSessionNotActivated, 0x80270000u)              \
    X(BadRequestHeaderInvalid, 0x802a0000u)             \
    X(BadNodeIdInvalid, 0x80330000u)                    \
    X(BadNodeIdUnknown, 0x80340000u)                    \
    X(BadAttributeIdInvalid, 0x80350000u)               \
    X(BadIndexRangeInvalid, 0x80360000u)                \
    X(BadIndexRangeNoData, 0x80370000u)                 \
    X(BadNotReadable, 0x803a0000u)                      \
    X(BadNotWritable, 0x803b0000u)                      \
    X(BadOutOfRange, 0x803c0000u)                       \
    X(BadNotSupported, 0x803d0000u)                     \
    X(BadNotFound, 0x803e0000u)                         \
    X(BadContinuationPointInvalid, 0x804a0000u)         \
    X(BadNoContinuationPoints, 0x804b0000u)             \
    X(BadSecurityModeRejected, 0x80540000u)             \
    X(BadSecurityPolicyRejected, 0x80550000u)           \
    X(BadTooManySessions, 0x80560000u)                  \
    X(BadBrowseNameInvalid, 0x80600000u)                \
    X(BadNoMatch, 0x806f0000u)                          \
    X(BadWriteNotSupported, 0x80730000u)                \
    X(BadTypeMismatch, 0x80740000u)                     \
    X(BadTcpServerTooBusy, 0x807d0000u)                 \
    X(BadTcpMessageTypeInvalid, 0x807e0000u)            \
    X(BadTcpSecureChannelUnknown, 0x807f0000u)          \
    X(BadTcpMessageTooLarge, 0x80800000u)               \
    X(BadTcpNotEnoughResources, 0x80810000u)            \
    X(BadTcpInternalError, 0x80820000u)                 \
    X(BadTcpEndpointUrlInvalid, 0x80830000u)            \
    X(BadRequestInterrupted, 0x80840000u)               \
    X(BadRequestTimeout, 0x80850000u)                   \
    X(BadSecureChannelClosed, 0x80860000u)              \
    X(BadSecureChannelTokenUnknown, 0x80870000u)        \
    X(BadNotConnected, 0x808a0000u)                     \
    X(BadDeviceFailure, 0x808b0000u)                    \
    X(BadOutOfService, 0x808d0000u)                     \
    X(BadRequestTooLarge, 0x80b80000u)                  \
    X(BadResponseTooLarge, 0x80b90000u)                 \
    X(BadInvalidArgument, 0x80ab0000u)                  \
    X(BadConnectionClosed, 0x80ae0000u)

namespace status {
// Turns one row into a typed constant: X(BadTimeout, 0x800a0000u) becomes status::BadTimeout with
// the value 0x800a0000. Being inline constexpr, the constants can sit in a header that several
// source files include, and they work in constant expressions. The row's name is used here as an
// identifier and in opcua_status.cpp as a string, so it must be a valid C++ name, and a second row
// with the same name would not compile.
#define DZ_OPCUA_STATUS_CONSTANT(name, value) inline constexpr uint32_t name = value;
// There is no semicolon after the expansion because each row brings its own. The helper macro is
// dropped right after use, while the table macro must stay defined for opcua_status.cpp to expand
// it again. Rows need no sorting, since the name search is linear; if two rows shared a value,
// both constants would exist but the earlier row's name would be printed.
DZ_OPCUA_STATUS_CODES(DZ_OPCUA_STATUS_CONSTANT)
#undef DZ_OPCUA_STATUS_CONSTANT
}  // namespace status

// Good and Uncertain codes have the top bit clear.
inline bool is_bad(uint32_t code) { return (code & 0x80000000u) != 0; }

// The code's name from the table; any other code's severity bits and its
// hex number ("Bad 0x80ff0000").
std::string status_name(uint32_t code);

}  // namespace dz::opcua
