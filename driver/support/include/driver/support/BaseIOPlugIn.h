// Byte sources of the PPD reader: a file, a resource inside a module and a memory block behind
// one interface, so that one reader serves the PPD, the extension text and the cache file.
#pragma once

#include "win32.h"

namespace PPDParser {

class CMemIO;

// A byte source. Operations answer 1 or a byte count on success and 0 on failure; nothing
// throws. A source belongs to one thread at a time.
class CBaseIOPlugIn {
public:
    // Open modes.
    static constexpr int kWrite = 0;
    static constexpr int kRead = 1;
    static constexpr int kReadWrite = 2;
    static constexpr int kCreateNew = 3;

    CBaseIOPlugIn() = default;
    virtual ~CBaseIOPlugIn() = default;

    CBaseIOPlugIn(const CBaseIOPlugIn&) = delete;
    CBaseIOPlugIn& operator=(const CBaseIOPlugIn&) = delete;

    virtual BOOL Open(int mode) = 0;
    virtual BOOL Close() = 0;
    // Bytes read; 0 at the end or on failure (AtEnd tells them apart).
    virtual int Read(void* buffer, int size) = 0;
    // Kept for the layout of the interface; every source answers 0.
    virtual int Reserved() { return 0; }
    // Bytes written; 0 on failure.
    virtual int Write(const void* buffer, int size) = 0;
    // Moves to an offset from the start.
    virtual BOOL Seek(int offset) = 0;

    // True when the last Read met the end of the data (it brought fewer bytes than asked without
    // failing), false after a full or a failed read.
    bool AtEnd() const { return m_atEnd; }

protected:
    bool m_atEnd = false;
};

// A source that reads something named. Made without a name, it serves as a prototype that
// makes sources of its kind for each name to read.
class CBaseFileIOPlugIn : public CBaseIOPlugIn {
public:
    // A new source of the same kind for another name (the caller deletes it); language picks
    // the resource language where the kind has one. Null when it cannot be made.
    virtual CBaseFileIOPlugIn* Create(const WCHAR* name, WORD language) const = 0;
    // Closes the source and frees what it holds.
    virtual void Release() = 0;
};

// A Win32 file. Paths longer than kMaxPath characters are not kept and cannot be opened.
class CFileIOPlugIn : public CBaseFileIOPlugIn {
public:
    static constexpr int kMaxPath = 259;

    explicit CFileIOPlugIn(const WCHAR* path = nullptr);
    ~CFileIOPlugIn() override;

    // Sets the source up for a path as the constructor does; false for a path that is too long.
    BOOL Init(const WCHAR* path);

    // Modes: kWrite creates or truncates; kCreateNew makes a new file, and fails when anything,
    // a link included, stands at the name; kRead and kReadWrite need an existing file. Fails on
    // a source without a path or that is already open (which it then closes).
    BOOL Open(int mode) override;
    BOOL Close() override;
    int Read(void* buffer, int size) override;
    int Write(const void* buffer, int size) override;
    BOOL Seek(int offset) override;
    CBaseFileIOPlugIn* Create(const WCHAR* name, WORD language = 0) const override;
    void Release() override;

    // Null for a prototype.
    const WCHAR* GetPath() const { return m_path; }

private:
    WCHAR* m_path = nullptr;
    HANDLE m_file = INVALID_HANDLE_VALUE;
};

// A resource inside a module, read from a copy of its bytes. The module is either given (used,
// never freed) or loaded from a library file at the first Open and freed by Release. The
// resource is looked for in the source's language first, then in any language. Read only.
// Type and name may be texts or integer resources.
class CResIOPlugIn : public CBaseFileIOPlugIn {
public:
    CResIOPlugIn();
    CResIOPlugIn(HMODULE module, const WCHAR* type, const WCHAR* name, WORD language);
    ~CResIOPlugIn() override;

    // Sets the source up for a resource of a library file (loaded when opened) or of a module.
    BOOL Init(const WCHAR* libraryFile, HMODULE module, const WCHAR* type, const WCHAR* name, WORD language);

    BOOL Open(int mode) override;
    BOOL Close() override;
    int Read(void* buffer, int size) override;
    int Write(const void* buffer, int size) override;
    BOOL Seek(int offset) override;
    // Another resource of the same type, from the library file when this source has one, else
    // from the same module.
    CBaseFileIOPlugIn* Create(const WCHAR* name, WORD language) const override;
    void Release() override;

    HMODULE GetModule() const { return m_module; }

private:
    HMODULE m_module = nullptr;
    bool m_moduleLoaded = false;
    WCHAR* m_library = nullptr;
    WCHAR* m_type = nullptr;
    WCHAR* m_name = nullptr;
    BYTE* m_copy = nullptr;
    CMemIO* m_reader = nullptr;
    WORD m_language = 0;
};

}  // namespace PPDParser

// A memory block owned by the caller, which must outlive the source. Read only.
class CMemIOPlugIn : public PPDParser::CBaseIOPlugIn {
public:
    CMemIOPlugIn(const void* data, int size);
    ~CMemIOPlugIn() override;

    BOOL Open(int mode) override;
    BOOL Close() override;
    int Read(void* buffer, int size) override;
    int Write(const void* buffer, int size) override;
    BOOL Seek(int offset) override;

    // Sets the source up for another block.
    virtual void Init(const void* data, int size);
    // Closes the source and forgets the block.
    virtual void Release();
    // A new source over another block (the caller deletes it).
    virtual CMemIOPlugIn* Create(const void* data, int size) const;

private:
    const BYTE* m_data = nullptr;
    int m_size = 0;
    PPDParser::CMemIO* m_reader = nullptr;
};
