// A fixed-size array that can be resized with a fill value.
#pragma once

#include <algorithm>

#include <boost/scoped_array.hpp>

#include "foundation/ErrorReport.h"

template <class T>
class SimpleVector {
public:
    SimpleVector(int size, const T& fill) { Resize(size, fill); }

    // Gives the array `size` elements: the first min(old size, size) are kept, the rest
    // set to `fill`. Nothing changes when the size stays the same. Answers the size.
    int Resize(int size, const T& fill)
    {
        if (size == Size_)
            return Size_;
        boost::scoped_array<T> data(new T[size]);
        const int kept = Data_ ? std::min(Size_, size) : 0;
        for (int i = 0; i < kept; ++i)
            data[i] = Data_[i];
        for (int i = kept; i < size; ++i)
            data[i] = fill;
        Data_.swap(data);
        Size_ = size;
        return Size_;
    }

    // A negative index or an empty array is caught by the scoped array; an index at or
    // past the end is caught here. Both report and end the program.
    T& operator[](int index) { return At(index); }
    const T& operator[](int index) const { return const_cast<SimpleVector*>(this)->At(index); }

    int Size() const { return Size_; }
    // The elements (null before the first resize), for handing the bytes on whole.
    T* Data() { return Data_.get(); }
    const T* Data() const { return Data_.get(); }

private:
    T& At(int index)
    {
        if (Data_ && index >= Size_)
            ReportScopedArrayAssert("i < size", __LINE__, ErrorReport::HeldTypeName<T>());
        return Data_[index];
    }

    boost::scoped_array<T> Data_;
    int Size_ = 0;
};
