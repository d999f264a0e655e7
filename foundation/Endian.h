// A field read from a big-endian file format: Set takes the bytes as they stand in the
// file (in memory order) and Value is the number in the host's order.
#pragma once

#include <cstring>

template <class T>
class TEndian {
public:
    TEndian() : Value(0) { DetectHostOrder(); }
    explicit TEndian(T value) : Value(value) { DetectHostOrder(); }

    // True when the host stores the least significant byte first.
    bool DetectHostOrder()
    {
        const int one = 1;
        unsigned char first;
        std::memcpy(&first, &one, 1);
        SwapBytes = first != 0;
        return SwapBytes;
    }

    void Set(T raw)
    {
        if (!SwapBytes) {
            Value = raw;
            return;
        }
        unsigned char in[sizeof(T)], out[sizeof(T)];
        std::memcpy(in, &raw, sizeof(T));
        for (std::size_t i = 0; i < sizeof(T); ++i)
            out[i] = in[sizeof(T) - 1 - i];
        std::memcpy(&Value, out, sizeof(T));
    }

    // Copies the value only; each side keeps its own idea of the host order.
    TEndian& operator=(const TEndian& other)
    {
        Value = other.Value;
        return *this;
    }
    TEndian(const TEndian& other) : Value(other.Value) { DetectHostOrder(); }

    T Get() const { return Value; }
    operator T() const { return Value; }

private:
    bool SwapBytes = false;
    T Value;
};
