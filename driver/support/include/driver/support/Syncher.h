// One object owned together with the mutex that guards it.
#pragma once

#include "driver/support/AutoMutex.h"

// Owns the object (deleted with the Syncher) and an unnamed AutoMutex. Acquire locks the mutex
// for the calling thread and answers the object; every Acquire that answered an object is
// paired with one Release. Without an object Acquire answers null and locks nothing.
template <class T>
class Syncher {
public:
    explicit Syncher(T* object = nullptr) : m_object(object), m_lock(object ? &m_mutex : nullptr) {}
    virtual ~Syncher() { delete m_object; }

    Syncher(const Syncher&) = delete;
    Syncher& operator=(const Syncher&) = delete;

    T* Acquire() {
        if (!m_lock) return nullptr;
        m_lock->Lock();
        return m_object;
    }

    void Release() {
        if (m_lock) m_lock->Unlock();
    }

private:
    T* m_object;
    AutoMutex m_mutex;
    AutoMutex* m_lock;
};
