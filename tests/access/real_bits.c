/* Calls WriteReal32 and WriteReal64 with a real given by its bit pattern,
 * so that the caller never holds it as a real on the 32-bit target: a float
 * or double loaded into the x87 stack on the way to the call would have a
 * signalling NaN quietened before the object saw it.
 *
 * On 32-bit x86 the argument is pushed as an integer of the real's width,
 * through the method table: under the stdcall convention a float and a
 * 32-bit integer, a double and a 64-bit integer, take the same stack slots.
 * On x86-64 reals travel in SSE registers, which keep every bit, and the
 * method is called as declared.
 *
 * Written in C, where the generated header names each slot of the method
 * table, so no slot number is written down here. */
#include <string.h>

#include "tests/access/real_bits.h"

#if defined(__i386__) || defined(_M_IX86)

typedef void (*AnyFunction)(void);
typedef HRESULT(STDMETHODCALLTYPE* WriteBits32)(IDaZozozoSync2*, LONG, LONG, uint32_t);
typedef HRESULT(STDMETHODCALLTYPE* WriteBits64)(IDaZozozoSync2*, LONG, LONG, uint64_t);

HRESULT dzt_WriteReal32Bits(IDaZozozoSync2* sync, LONG nIndexGroup, LONG nIndexOffset, uint32_t bits)
{
    WriteBits32 write = (WriteBits32)(AnyFunction)sync->lpVtbl->WriteReal32;
    return write(sync, nIndexGroup, nIndexOffset, bits);
}

HRESULT dzt_WriteReal64Bits(IDaZozozoSync2* sync, LONG nIndexGroup, LONG nIndexOffset, uint64_t bits)
{
    WriteBits64 write = (WriteBits64)(AnyFunction)sync->lpVtbl->WriteReal64;
    return write(sync, nIndexGroup, nIndexOffset, bits);
}

#else

HRESULT dzt_WriteReal32Bits(IDaZozozoSync2* sync, LONG nIndexGroup, LONG nIndexOffset, uint32_t bits)
{
    float value;
    memcpy(&value, &bits, sizeof value);
    return sync->lpVtbl->WriteReal32(sync, nIndexGroup, nIndexOffset, value);
}

HRESULT dzt_WriteReal64Bits(IDaZozozoSync2* sync, LONG nIndexGroup, LONG nIndexOffset, uint64_t bits)
{
    double value;
    memcpy(&value, &bits, sizeof value);
    return sync->lpVtbl->WriteReal64(sync, nIndexGroup, nIndexOffset, value);
}

#endif
