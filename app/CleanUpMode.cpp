#include "IPPTestApp.h"

#include "platform/utf/Utf.h"
#include "CommandLinePath.h"
#include "win32.h"

#include <Poco/Format.h>
#include <Poco/Glob.h>

#include <filesystem>
#include <set>

namespace {

// The job working folder that the driver writes its job files into: "QMX_Printing" in the
// temporary folder, as the platform names it.
std::filesystem::path JobWorkingFolder()
{
    WCHAR buffer[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) {
        return {};
    }
    return std::filesystem::path(w32utf::Utf16ToUtf8(buffer)) / "QMX_Printing";
}

// Whether the clean-up may delete the path: a plain file (not a folder, not a link) directly in
// the job working folder whose name ends in ".qmx". The clean-up's wildcard and document come
// from the command line, which the spooled job's data can shape, so nothing else is touched.
bool IsJobFile(const std::filesystem::path& path, const std::filesystem::path& workingFolder)
{
    std::error_code error;
    if (workingFolder.empty() || path.extension() != ".qmx" ||
        !std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) {
        return false;
    }
    const std::filesystem::path folder = std::filesystem::canonical(path.parent_path(), error);
    if (error) {
        return false;
    }
    const std::filesystem::path working = std::filesystem::canonical(workingFolder, error);
    return !error && folder == working;
}

}  // namespace

void IPPTestApp::CleanUp(const std::vector<std::string>& args)
{
    const std::string pattern = WithSlashes(config().getString("clean", ""));
    std::set<std::string> found;
    if (!pattern.empty()) {
        Poco::Glob::glob(pattern, found);
    }
    if (args.size() >= 2 && !args[1].empty()) {
        found.insert(WithSlashes(args[1]));
    }
    // The glob may answer relative forms: one form per file, so that each is deleted once.
    std::set<std::string> paths;
    for (const std::string& path : found) {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(path, error);
        paths.insert(error ? path : absolute.lexically_normal().string());
    }
    const std::filesystem::path workingFolder = JobWorkingFolder();
    for (const std::string& path : paths) {
        if (!IsJobFile(path, workingFolder)) {
            logger().information(Poco::format("Not deleted, not a job file: %s", path));
            continue;
        }
        logger().information(Poco::format("Deleting: %s", path));
        std::filesystem::remove(path);
    }
}
