// The IUnknown part that the core's objects and the test plug-ins share: one reference count
// and the interface ids a single interface answers to.
#pragma once

#include <atomic>

#include "objbase.h"

namespace DrvHost {

// A COM object that implements Interface and answers QueryInterface for IID_IUnknown and each of
// iids (the interface's own id and those of the interfaces it extends) with that one interface.
// It is made with one reference and deletes itself when the last one goes.
template <class Interface, const IID&... iids>
class ComObject : public Interface {
public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || ((riid == iids) || ...)) {
            *ppv = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> refs_{1};
};

}  // namespace DrvHost
