// Scoped locking of objects shared between threads.
//
// An object that several threads use lives inside a lock object together with the lock
// that guards it, and is reached only through a key: a small object on the stack that
// takes the lock in its constructor and drops it in its destructor, so the lock is held
// exactly for the key's scope, also when that scope ends by an exception.
//
//   classLockObject<T>       one re-entrant critical section, keys classLockObjectKey<T>
//   classMultiLockObject<T>  many readers or one writer, keys classMultiLockReadKey<T>
//                            and classMultiLockWriteKey<T>
//
// and the guards of locks that live elsewhere: classAutoCriticalSection,
// classMultiSynchronizerAutoLock, plus classAutoTrueFalse for a flag that is true for the
// length of a scope.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <boost/noncopyable.hpp>
#include <boost/scoped_ptr.hpp>

// A critical section that the thread holding it may enter again (each Acquire is matched
// by one Release). Also usable with std::lock_guard / std::unique_lock.
class TCriticalSection : boost::noncopyable {
public:
    void Acquire() { mutex_.lock(); }
    void Release() { mutex_.unlock(); }
    bool TryAcquire() { return mutex_.try_lock(); }

    void lock() { Acquire(); }
    void unlock() { Release(); }
    bool try_lock() { return TryAcquire(); }

private:
    std::recursive_mutex mutex_;
};

// Many readers or one writer, re-entrant for the thread that holds it:
// - a reader may begin reading again (nested reads never block, even while a writer waits);
// - the writer may begin writing or reading again;
// - a thread that reads may begin writing once every other reader has left (its own reads
//   stay counted). Two readers that both try this wait for each other for ever: don't.
// Waiting writers keep new readers out, so a stream of readers cannot starve a writer.
class TMultiReadExclusiveWriteSynchronizer : boost::noncopyable {
public:
    void BeginRead();
    void EndRead();
    void BeginWrite();
    void EndWrite();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread::id writer_;                              // no thread while nobody writes
    int writeDepth_ = 0;
    int waitingWriters_ = 0;
    std::unordered_map<std::thread::id, int> readDepth_;  // threads that hold read locks
};

template <class T> class classLockObjectKey;
template <class T> class classMultiLockReadKey;
template <class T> class classMultiLockWriteKey;

// An object owned together with the critical section that guards it. The constructor
// leaves the object empty; the owner hands one over with Reset.
template <class T>
class classLockObject : boost::noncopyable {
public:
    classLockObject() : Object(nullptr), Lock(new TCriticalSection) {}
    virtual ~classLockObject() { delete Object; }

    // Takes ownership of `object` and deletes the object held before. Waits for the keys
    // that other threads hold, so none of them is left with a deleted object.
    void Reset(T* object)
    {
        std::lock_guard guard(*Lock);
        if (object == Object)
            return;
        T* old = Object;
        Object = object;
        delete old;
    }

private:
    friend class classLockObjectKey<T>;
    T* Object;
    boost::scoped_ptr<TCriticalSection> Lock;
};

// Holds the lock object's critical section for its lifetime and gives access to the object.
template <class T>
class classLockObjectKey : boost::noncopyable {
public:
    explicit classLockObjectKey(classLockObject<T>& owner) : Owner(&owner), Object(nullptr)
    {
        Owner->Lock->Acquire();
        Object = Owner->Object;
    }
    virtual ~classLockObjectKey() { Owner->Lock->Release(); }

    T* operator->() const { return Object; }
    T& operator*() const { return *Object; }
    T* Get() const { return Object; }

private:
    classLockObject<T>* Owner;
    T* Object;  // the owner's object as it was when the lock was taken
};

// An object owned together with a many-readers/one-writer synchronizer.
template <class T>
class classMultiLockObject : boost::noncopyable {
public:
    classMultiLockObject() : Object(nullptr), Sync(new TMultiReadExclusiveWriteSynchronizer) {}
    virtual ~classMultiLockObject() { delete Object; }

    // Takes ownership of `object` under the write lock and deletes the object held before.
    void Reset(T* object)
    {
        Sync->BeginWrite();
        T* old = Object;
        Object = object;
        Sync->EndWrite();
        if (old != object)
            delete old;
    }

private:
    friend class classMultiLockReadKey<T>;
    friend class classMultiLockWriteKey<T>;
    T* Object;
    boost::scoped_ptr<TMultiReadExclusiveWriteSynchronizer> Sync;
};

// Read access for the key's lifetime: other readers may hold keys at the same time.
template <class T>
class classMultiLockReadKey : boost::noncopyable {
public:
    explicit classMultiLockReadKey(classMultiLockObject<T>& owner) : Owner(&owner), Object(nullptr)
    {
        Owner->Sync->BeginRead();
        Object = Owner->Object;
    }
    virtual ~classMultiLockReadKey() { Owner->Sync->EndRead(); }

    const T* operator->() const { return Object; }
    const T& operator*() const { return *Object; }
    const T* Get() const { return Object; }

private:
    classMultiLockObject<T>* Owner;
    const T* Object;
};

// Sole access for the key's lifetime.
template <class T>
class classMultiLockWriteKey : boost::noncopyable {
public:
    explicit classMultiLockWriteKey(classMultiLockObject<T>& owner) : Owner(&owner), Object(nullptr)
    {
        Owner->Sync->BeginWrite();
        Object = Owner->Object;
    }
    virtual ~classMultiLockWriteKey() { Owner->Sync->EndWrite(); }

    T* operator->() const { return Object; }
    T& operator*() const { return *Object; }
    T* Get() const { return Object; }

private:
    classMultiLockObject<T>* Owner;
    T* Object;
};

// Holds a synchronizer that lives elsewhere for reading or for writing.
class classMultiSynchronizerAutoLock : boost::noncopyable {
public:
    classMultiSynchronizerAutoLock(TMultiReadExclusiveWriteSynchronizer& sync, bool write)
        : Sync(&sync), Write(write)
    {
        if (Write)
            Sync->BeginWrite();
        else
            Sync->BeginRead();
    }
    classMultiSynchronizerAutoLock(TMultiReadExclusiveWriteSynchronizer* sync, bool write)
        : classMultiSynchronizerAutoLock(*sync, write) {}
    ~classMultiSynchronizerAutoLock()
    {
        if (Write)
            Sync->EndWrite();
        else
            Sync->EndRead();
    }

private:
    TMultiReadExclusiveWriteSynchronizer* Sync;
    bool Write;
};

// Holds a critical section that lives elsewhere.
class classAutoCriticalSection : boost::noncopyable {
public:
    explicit classAutoCriticalSection(TCriticalSection& lock) : Lock(&lock) { Lock->Acquire(); }
    explicit classAutoCriticalSection(boost::scoped_ptr<TCriticalSection>& lock)
        : classAutoCriticalSection(*lock) {}
    ~classAutoCriticalSection() { Lock->Release(); }

private:
    TCriticalSection* Lock;
};

// Keeps a flag true for the length of a scope. A flag that other threads read is an
// std::atomic<bool>.
class classAutoTrueFalse : boost::noncopyable {
public:
    explicit classAutoTrueFalse(bool& flag) : Flag(&flag) { *Flag = true; }
    explicit classAutoTrueFalse(std::atomic<bool>& flag) : AtomicFlag(&flag) { AtomicFlag->store(true); }
    ~classAutoTrueFalse()
    {
        if (Flag)
            *Flag = false;
        else
            AtomicFlag->store(false);
    }

private:
    bool* Flag = nullptr;
    std::atomic<bool>* AtomicFlag = nullptr;
};
