/*
 * Offers a file, a module's resource or a block of memory as a byte source with the same Open,
 * Read, Seek and Close, which CFunctIO reads through. The file source calls Win32 directly; the
 * other two create a CMemIO in Open, read through it and delete it in Close. Init only records
 * what to read, so Open must come before reading, and a second Open without a Close fails and
 * closes the source. Each Read also notes whether it met the end, because a count of 0 alone does
 * not tell the end from a failure.
 */
#include "driver/support/BaseIOPlugIn.h"

#include "driver/support/BaseIO.h"
#include "driver/support/ResourceUtil.h"

#include <cstring>
#include <new>
#include <string>

namespace PPDParser {

namespace {

// A copy of a resource type or name: integer resources are kept as they are.
WCHAR* CopyResourceName(const WCHAR* name) {
    // An integer resource is a number up to 0xFFFF held in the pointer itself, for example 10, so
    // measuring or copying it as text would read invalid memory.
    if (!name || IS_INTRESOURCE(name)) return const_cast<WCHAR*>(name);
    const size_t length = std::char_traits<WCHAR>::length(name);
    WCHAR* copy = new (std::nothrow) WCHAR[length + 1];
    if (copy) std::memcpy(copy, name, (length + 1) * sizeof(WCHAR));
    return copy;
}

// Mirrors CopyResourceName: integer resources were never allocated and must not be deleted. The
// pointer is cleared so that a second release does nothing.
void FreeResourceName(WCHAR*& name) {
    if (name && !IS_INTRESOURCE(name)) delete[] name;
    name = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

CFileIOPlugIn::CFileIOPlugIn(const WCHAR* path) {
    // The result of Init is not kept here; a path that is too long leaves m_path null and shows up
    // when Open fails.
    Init(path);
}

CFileIOPlugIn::~CFileIOPlugIn() {
    Release();
}

// The former file is closed and its path dropped first, even if the new path is then refused. A
// null path succeeds and leaves the object without one.
BOOL CFileIOPlugIn::Init(const WCHAR* path) {
    Release();
    if (!path) return 1;
    const size_t length = std::char_traits<WCHAR>::length(path);
    if (length > static_cast<size_t>(kMaxPath)) return 0;
    m_path = new (std::nothrow) WCHAR[kMaxPath + 2];
    if (!m_path) return 0;
    std::memcpy(m_path, path, length * sizeof(WCHAR));
    m_path[length] = 0;
    return 1;
}

void CFileIOPlugIn::Release() {
    Close();
    delete[] m_path;
    m_path = nullptr;
}

BOOL CFileIOPlugIn::Open(int mode) {
    struct Row {
        DWORD creation;
        DWORD access;
        DWORD sharing;
    };
    // Indexed by the mode, so the rows must stay in the order of the mode constants from kWrite to
    // kCreateNew; the check below keeps other values out.
    static const Row rows[] = {
        {CREATE_ALWAYS, GENERIC_WRITE, FILE_SHARE_WRITE},
        {OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ},
        {OPEN_EXISTING, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE},
        {CREATE_NEW, GENERIC_WRITE, 0},
    };
    if (!m_path || m_file != INVALID_HANDLE_VALUE || mode < kWrite || mode > kCreateNew) {
        Close();
        return 0;
    }
    const Row& row = rows[mode];
    m_file = CreateFileW(m_path, row.access, row.sharing, nullptr, row.creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_file == INVALID_HANDLE_VALUE) {
        Close();
        return 0;
    }
    m_atEnd = false;
    return 1;
}

BOOL CFileIOPlugIn::Close() {
    // Closing a file that is not open returns 0, which CFunctIO::Close reports as kCloseFailed.
    if (m_file == INVALID_HANDLE_VALUE) return 0;
    HANDLE file = m_file;
    // Cleared before the close, so that a handle whose close fails is not closed a second time.
    m_file = INVALID_HANDLE_VALUE;
    return CloseHandle(file) ? 1 : 0;
}

// A failed read returns 0 with the end not marked. With 100 bytes left, asking for 4096 gives 100
// and marks the end; asking for exactly 100 marks it only at the next read, which gives 0.
int CFileIOPlugIn::Read(void* buffer, int size) {
    m_atEnd = false;
    if (m_file == INVALID_HANDLE_VALUE || !buffer || size <= 0) return 0;
    DWORD read = 0;
    if (!ReadFile(m_file, buffer, static_cast<DWORD>(size), &read, nullptr)) return 0;
    // A read that succeeds with fewer bytes than asked has met the end of the file.
    m_atEnd = read < static_cast<DWORD>(size);
    return static_cast<int>(read);
}

int CFileIOPlugIn::Write(const void* buffer, int size) {
    if (m_file == INVALID_HANDLE_VALUE || !buffer || size <= 0) return 0;
    DWORD written = 0;
    if (!WriteFile(m_file, buffer, static_cast<DWORD>(size), &written, nullptr)) return 0;
    return static_cast<int>(written);
}

BOOL CFileIOPlugIn::Seek(int offset) {
    if (m_file == INVALID_HANDLE_VALUE) return 0;
    m_atEnd = false;
    return SetFilePointer(m_file, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
}

// The caller owns the new source, which is not yet open. The language means nothing for a file.
CBaseFileIOPlugIn* CFileIOPlugIn::Create(const WCHAR* name, WORD) const {
    return new (std::nothrow) CFileIOPlugIn(name);
}

// ---------------------------------------------------------------------------------------------

CResIOPlugIn::CResIOPlugIn() = default;

CResIOPlugIn::CResIOPlugIn(HMODULE module, const WCHAR* type, const WCHAR* name, WORD language) {
    Init(nullptr, module, type, name, language);
}

CResIOPlugIn::~CResIOPlugIn() {
    Release();
}

// Only records the names: a library given by file is loaded at Open, and only if no module was
// given.
BOOL CResIOPlugIn::Init(const WCHAR* libraryFile, HMODULE module, const WCHAR* type, const WCHAR* name,
                        WORD language) {
    Release();
    m_language = language;
    if (libraryFile) {
        const size_t length = std::char_traits<WCHAR>::length(libraryFile);
        m_library = new (std::nothrow) WCHAR[length + 1];
        if (!m_library) return 0;
        std::memcpy(m_library, libraryFile, (length + 1) * sizeof(WCHAR));
    }
    m_module = module;
    m_type = CopyResourceName(type);
    m_name = CopyResourceName(name);
    return (!type || m_type) && (!name || m_name);
}

void CResIOPlugIn::Release() {
    Close();
    // Only a module that Open loaded is freed; one handed in by the caller remains the caller's.
    if (m_moduleLoaded && m_module) FreeLibrary(m_module);
    if (m_moduleLoaded) m_module = nullptr;
    m_moduleLoaded = false;
    FreeResourceName(m_type);
    FreeResourceName(m_name);
    delete[] m_library;
    m_library = nullptr;
}

BOOL CResIOPlugIn::Open(int mode) {
    if (!m_name || m_reader || mode != kRead) {
        Close();
        return 0;
    }
    // The library is loaded once and stays loaded across Close and further Opens until Release. As
    // a data file it is mapped without running its code.
    if (!m_module && m_library) {
        m_module = LoadLibraryExW(m_library, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH | LOAD_LIBRARY_AS_DATAFILE);
        m_moduleLoaded = m_module != nullptr;
    }
    DWORD size = 0;
    const void* data = LoadResourceData(m_module, m_type, m_name, m_language, &size);
    // CMemIO takes its size as an int, so a larger resource would turn negative in the cast below.
    if (!data || size > 0x7FFFFFFFu) {
        Close();
        return 0;
    }
    m_copy = new (std::nothrow) BYTE[size];
    if (m_copy) {
        std::memcpy(m_copy, data, size);
        m_reader = new (std::nothrow) CMemIO(m_copy, static_cast<int>(size));
    }
    if (!m_reader || m_reader->State() != CBaseIO::kReady) {
        Close();
        return 0;
    }
    m_atEnd = false;
    return 1;
}

// The reader goes before the copy it points into. Unlike the file source, this returns 1 even when
// nothing was open.
BOOL CResIOPlugIn::Close() {
    delete m_reader;
    m_reader = nullptr;
    delete[] m_copy;
    m_copy = nullptr;
    return 1;
}

int CResIOPlugIn::Read(void* buffer, int size) {
    m_atEnd = false;
    if (!m_reader) return 0;
    int count = 0;
    m_reader->Read(buffer, size, &count);
    // CMemIO leaves kNothing after a read that got fewer bytes than asked, even when it copied
    // some; a refused call leaves kNotReady and is not taken as the end.
    m_atEnd = m_reader->LastError() == CBaseIO::kNothing;
    return count;
}

int CResIOPlugIn::Write(const void*, int) {
    return 0;
}

BOOL CResIOPlugIn::Seek(int offset) {
    if (!m_reader) return 0;
    m_atEnd = false;
    return m_reader->Seek(offset);
}

CBaseFileIOPlugIn* CResIOPlugIn::Create(const WCHAR* name, WORD language) const {
    CResIOPlugIn* source = new (std::nothrow) CResIOPlugIn;
    if (!source) return nullptr;
    // With a library file the new source gets the file's name and loads it for itself, so neither
    // source depends on the other's module. Otherwise both use the same module, which must outlive
    // them.
    if (!source->Init(m_library, m_library ? nullptr : m_module, m_type, name, language)) {
        delete source;
        return nullptr;
    }
    return source;
}

}  // namespace PPDParser

// ---------------------------------------------------------------------------------------------

CMemIOPlugIn::CMemIOPlugIn(const void* data, int size) {
    Init(data, size);
}

CMemIOPlugIn::~CMemIOPlugIn() {
    Release();
}

// The data is not copied and must stay valid while the source is in use. A null block or a
// negative size is refused only at Open.
void CMemIOPlugIn::Init(const void* data, int size) {
    Release();
    m_data = static_cast<const BYTE*>(data);
    m_size = size;
}

void CMemIOPlugIn::Release() {
    Close();
    m_data = nullptr;
    m_size = 0;
}

BOOL CMemIOPlugIn::Open(int mode) {
    if (!m_data || m_size < 0 || m_reader || mode != kRead) {
        Close();
        return 0;
    }
    m_reader = new (std::nothrow) PPDParser::CMemIO(m_data, m_size);
    if (!m_reader || m_reader->State() != PPDParser::CBaseIO::kReady) {
        Close();
        return 0;
    }
    m_atEnd = false;
    return 1;
}

BOOL CMemIOPlugIn::Close() {
    delete m_reader;
    m_reader = nullptr;
    return 1;
}

int CMemIOPlugIn::Read(void* buffer, int size) {
    m_atEnd = false;
    if (!m_reader) return 0;
    int count = 0;
    m_reader->Read(buffer, size, &count);
    // The end is recognised as in CResIOPlugIn::Read, by the error a short read leaves behind.
    m_atEnd = m_reader->LastError() == PPDParser::CBaseIO::kNothing;
    return count;
}

int CMemIOPlugIn::Write(const void*, int) {
    return 0;
}

// The end mark is cleared even when the reader refuses the offset, as it does for one equal to the
// block's size.
BOOL CMemIOPlugIn::Seek(int offset) {
    if (!m_reader) return 0;
    m_atEnd = false;
    return m_reader->Seek(offset);
}

// Takes nothing over from this object: the new source reads only the given block, and the caller
// owns it.
CMemIOPlugIn* CMemIOPlugIn::Create(const void* data, int size) const {
    return new (std::nothrow) CMemIOPlugIn(data, size);
}
