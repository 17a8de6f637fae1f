// Small helpers for comparing device-call logs and HRESULTs.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/fake_router.h"

namespace dzt {

// The cast is there because HRESULT is signed and %lX takes an unsigned long. E_FAIL comes out as
// 0x80004005, ten characters, which fits the buffer of sixteen with its terminator.
inline std::string Hr(HRESULT hr)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08lX", static_cast<unsigned long>(hr));
    return b;
}

// Compares the fake device's log with the expected calls, field by field;
// on a mismatch prints both logs whole.
inline ::testing::AssertionResult CallsAre(const std::vector<DeviceCall>& expected)
{
    const std::vector<DeviceCall>& actual = Device().calls;
    bool same = actual.size() == expected.size();
    // Sizes are compared first, so the index stays inside both vectors, and the loop ends at the
    // first difference.
    for (size_t i = 0; same && i < actual.size(); ++i) {
        const DeviceCall& a = actual[i];
        const DeviceCall& e = expected[i];
        // bufferNull and countNull take no part, so a read logged with a null receive buffer still
        // equals one built by ReadCall.
        same = a.op == e.op && a.group == e.group && a.offset == e.offset && a.length == e.length &&
               a.readLength == e.readLength && a.data == e.data && a.dataNull == e.dataNull;
    }
    if (same) return ::testing::AssertionSuccess();
    std::string msg = "expected:\n";
    for (const auto& c : expected) msg += "  " + Describe(c) + "\n";
    msg += "actual:\n";
    for (const auto& c : actual) msg += "  " + Describe(c) + "\n";
    return ::testing::AssertionFailure() << msg;
}

inline DeviceCall WriteCall(uint32_t group, uint32_t offset, std::vector<uint8_t> data)
{
    DeviceCall c;
    c.op = Op::Write;
    c.group = group;
    c.offset = offset;
    // The size must be taken before the move, which may leave data empty. An empty vector gives
    // length 0 with dataNull false, so it does not match a write logged with a null pointer.
    c.length = static_cast<uint32_t>(data.size());
    c.data = std::move(data);
    return c;
}

inline DeviceCall ReadCall(uint32_t group, uint32_t offset, uint32_t length)
{
    DeviceCall c;
    c.op = Op::Read;
    c.group = group;
    c.offset = offset;
    c.length = length;
    return c;
}

inline DeviceCall ReadWriteCall(uint32_t group, uint32_t offset, uint32_t readLength, std::vector<uint8_t> data)
{
    DeviceCall c;
    c.op = Op::ReadWrite;
    c.group = group;
    c.offset = offset;
    c.readLength = readLength;
    c.length = static_cast<uint32_t>(data.size());
    c.data = std::move(data);
    return c;
}

}  // namespace dzt
