// w32judge: how root is to use the code of a build folder, in the library's own words. The scripts
// that run a clone's tests and demo as root ask it before they build or run anything.
//   w32judge BUILD [CODE_OWNER]
// BUILD is the build folder's absolute name, there or to be made by root; CODE_OWNER the user whose
// code it holds (root's when not given). Answers, for a process of root's:
//   exit 0, nothing written: root uses the build's code by its own rule (as JudgeCode does), with
//     nothing named;
//   exit 0, the folder written on standard output: root uses it once W32_TRUSTED_CODE names it;
//   exit 1, the judge's one refusal line on standard error: root may not use it, however named.
// A process of any other user needs nothing: its build is its own. Exit 2 for a wrong call.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "judge.h"
#include "trusted_folder.h"

namespace {

const char* const kAdvice =
    "Root runs the code of a clone of one's own only where no other user can write it or any folder on its "
    "way, a sticky folder such as /tmp included: clone it into a folder of your own, such as your home folder, "
    "and run it there";

// Whether root uses code in `build` by its own rule, with nothing named: the folder (or, where it
// is missing, the one root makes) and every folder on its way root's and closed to other users'
// writes, a sticky folder on the way excepted, and the code root's too.
bool RootsOwn(const std::string& build, uid_t codeOwner) {
    if (!w32::judge::Owner(codeOwner)) return false;
    const w32::judge::Verdict verdict = w32::judge::Resolve(build, {.end = w32::judge::Is::kFolder});
    if (!verdict.fault.empty()) return false;
    if (!verdict.missing) return true;
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return (mask & 022) == 022;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: w32judge BUILD [CODE_OWNER]\n");
        return 2;
    }
    const std::string build = argv[1];
    uid_t codeOwner = 0;
    if (argc == 3) {
        char* end = nullptr;
        errno = 0;
        const unsigned long uid = std::strtoul(argv[2], &end, 10);
        if (errno != 0 || end == argv[2] || *end != '\0' || uid > static_cast<uid_t>(-2)) {
            std::fprintf(stderr, "w32judge: %s is no user id\n", argv[2]);
            return 2;
        }
        codeOwner = static_cast<uid_t>(uid);
    }
    if (::geteuid() != 0 || RootsOwn(build, codeOwner)) return 0;
    const w32::judge::TrustedFolder judged = w32::judge::JudgeTrustedFolder(build, true);
    std::string fault = judged.fault;
    if (fault.empty() && judged.path == "/") fault = "the folder / is the top of every user's files";
    if (!fault.empty()) {
        w32::judge::Refuse("the build folder", build, fault, kAdvice);
        return 1;
    }
    std::printf("%s\n", build.c_str());
    return 0;
}
