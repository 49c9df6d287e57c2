// Pieces shared by the fuzz targets: a reader that turns the fuzzer's bytes
// into values (zeros once the bytes run out, so every input is a complete
// run), and the check that stops a run at the first broken invariant.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

struct FuzzInput {
    const uint8_t* data;
    size_t size;
    size_t at;

    bool empty() const { return at >= size; }
    uint8_t u8() { return at < size ? data[at++] : 0; }
    uint16_t u16()
    {
        const uint16_t lo = u8();
        return (uint16_t)(lo | (u8() << 8));
    }
    uint32_t u32()
    {
        const uint32_t lo = u16();
        return lo | ((uint32_t)u16() << 16);
    }
    // Small values most of the time, any 32-bit value now and then: the
    // edges (0, 0x0E, 239/240, 479/480, sign bits) are where faults live.
    int32_t slot()
    {
        switch (u8() & 3) {
        case 0: return (int32_t)u8();
        case 1: return (int32_t)u16();
        case 2: return (int32_t)(int8_t)u8();
        default: return (int32_t)u32();
        }
    }
};

// A broken invariant: say which, then abort so libFuzzer keeps the input.
#define FUZZ_CHECK(cond, ...)                                                   \
    do {                                                                        \
        if (!(cond)) {                                                          \
            fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
            fprintf(stderr, "  " __VA_ARGS__);                                  \
            fprintf(stderr, "\n");                                              \
            abort();                                                            \
        }                                                                       \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
