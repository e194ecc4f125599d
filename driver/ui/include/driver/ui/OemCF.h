// The in-process COM server form that both driver plug-ins share: the module's lock and object
// counts, the class factory IOemCF and the two exports' bodies.
#pragma once

#include "driver/support/EntryGuard.h"
#include "objbase.h"
#include "win32.h"

#include <new>

// The module's server locks (LockServer) and its live class factories and plug-in objects. The
// module may be unloaded only while both are zero.
void OemLockServer(BOOL lock);
void OemObjectCreated();
void OemObjectDestroyed();
LONG OemLockCount();
LONG OemObjectCount();
// DllCanUnloadNow's answer: S_FALSE while a lock is held or an object lives, else S_OK.
HRESULT OemCanUnloadNow();

// The plug-in object's GetInfo for a plug-in whose private signature is `signature`: the
// signature or the version 1 as one DWORD; publisher information is not supported.
HRESULT OemGetInfo(DWORD signature, DWORD mode, PVOID buffer, DWORD size, PDWORD needed);

// The loader has no entry routine of its own: a module calls this at load (from a constructor
// function) with its DllMain and an address inside the module, and DllMain gets
// DLL_PROCESS_ATTACH with the module's own handle, the address it was loaded at.
void OemAttachModule(BOOL(WINAPI* entry)(HINSTANCE, DWORD, LPVOID), const void* inside);

// The class factory of the plug-in object TObject, whose constructor takes no argument and which
// starts with one reference.
template <class TObject>
class IOemCF : public IClassFactory {
public:
    IOemCF() { OemObjectCreated(); }
    virtual ~IOemCF() { OemObjectDestroyed(); }

    IOemCF(const IOemCF&) = delete;
    IOemCF& operator=(const IOemCF&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(__atomic_add_fetch(&m_refs, 1, __ATOMIC_ACQ_REL)); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG refs = __atomic_sub_fetch(&m_refs, 1, __ATOMIC_ACQ_REL);
        if (refs == 0)
            delete this;
        return ULONG(refs);
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        return GuardHResult("IOemCF::CreateInstance", [&]() -> HRESULT {
            if (ppv)
                *ppv = nullptr;
            if (outer)
                return CLASS_E_NOAGGREGATION;
            TObject* object = new (std::nothrow) TObject();
            if (!object)
                return E_OUTOFMEMORY;
            const HRESULT result = object->QueryInterface(riid, ppv);
            object->Release();
            return result;
        });
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        OemLockServer(lock);
        return S_OK;
    }

private:
    LONG m_refs = 1;
};

// DllGetClassObject's body for a module that serves TObject under served.
template <class TObject>
HRESULT OemGetClassObject(const CLSID& served, REFCLSID clsid, REFIID riid, void** ppv) {
    return GuardHResult("DllGetClassObject", [&]() -> HRESULT {
        if (ppv)
            *ppv = nullptr;
        if (!(clsid == served))
            return CLASS_E_CLASSNOTAVAILABLE;
        IOemCF<TObject>* factory = new (std::nothrow) IOemCF<TObject>();
        if (!factory)
            return E_OUTOFMEMORY;
        const HRESULT result = factory->QueryInterface(riid, ppv);
        factory->Release();
        return result;
    });
}
