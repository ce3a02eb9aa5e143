/*
 * Guards the mesh outputs before and during a run: the output folder must accept files, and no
 * output may replace the input. The input is remembered by device and inode, so another spelling
 * of the path, a symbolic link or a hard link to it is still recognised. noteInputFile has to run
 * first, because without a noted input both overwrite checks accept everything. The batch check
 * covers the names a plan would produce, the single-path check one given name.
 */
#include "app/OutputChecks.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mesh/OutputFile.h"
#include "mesh/PlyFile.h"

namespace {

// The device and inode count only while `known` is true; `name` serves the messages.
struct FileIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
};

FileIdentity& inputFile()
{
    static FileIdentity identity;
    return identity;
}

// stat follows symbolic links. A path that does not exist yet gives false, as it cannot be the
// input.
bool isInputFile(const std::string& path)
{
    const FileIdentity& input = inputFile();
    struct stat info;
    return input.known && stat(path.c_str(), &info) == 0 && info.st_dev == input.device &&
           info.st_ino == input.inode;
}

// The output number in "<prefix><number><extension>", as the plan formats it
// (no sign, no leading zero); -1 for any other name.
long long outputNumberOf(const char* name, const std::string& prefix, const char* extension)
{
    // The extra 1 demands at least one digit, and the length test also keeps the comparisons
    // inside the name. With prefix "out." and extension ".ply", "out.12.ply" leaves "12".
    const size_t length = std::strlen(name), tail = std::strlen(extension);
    if (length < prefix.size() + tail + 1 || prefix.compare(0, std::string::npos, name, prefix.size()) != 0 ||
        std::strcmp(name + length - tail, extension) != 0)
        return -1;
    const std::string digits(name + prefix.size(), length - tail - prefix.size());
    // Eighteen digits always fit a long long, so the conversion cannot overflow. "007" is rejected
    // because the plan would write that number as "7".
    if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos ||
        (digits.size() > 1 && digits[0] == '0'))
        return -1;
    return std::atoll(digits.c_str());
}

// The interval must not be 0, which readBatchPlan refuses. With 10 steps and an interval of -5,
// outputs 0, 5 and 10 are planned; the -1 of a foreign name fails the first test.
bool plannedOutput(const BatchPlan& plan, long long number)
{
    const long long every = plan.interval < 0 ? -plan.interval : plan.interval;
    return number >= 0 && number <= plan.steps && number % every == 0;
}

// "a/b" gives folder "a" and prefix "b.", "/b" gives "/" and "b.", and "b" alone gives "." and
// "b.".
void splitBase(const char* base, std::string& folder, std::string& prefix)
{
    const std::string name = base ? base : "";
    const size_t slash = name.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    prefix = (slash == std::string::npos ? name : name.substr(slash + 1)) + ".";
}

}  // namespace

bool batchFolderWritable(const BatchPlan& plan)
{
    std::string reason;
    // Any output name: they share the base's folder.
    const std::string first = std::string(plan.baseName) + ".0" + plan.extension;
    if (outputFolderWritable(first.c_str(), reason)) return true;
    std::string folder, prefix;
    splitBase(plan.baseName, folder, prefix);
    std::fprintf(stderr, "[Error] --out %s: the output folder \"%s\" cannot take the meshes: %s\n", plan.baseName,
                 folder.c_str(), reason.c_str());
    return false;
}

void noteInputFile(const char* inputName)
{
    FileIdentity& input = inputFile();
    // Forgets an earlier input, so a name that cannot be found leaves the identity unknown.
    input = FileIdentity();
    const std::string given = inputName ? inputName : "";
    // Tries the name as given, then the one ply_file_name makes of it; the first that exists and
    // is not a folder is taken.
    for (const std::string& name : {given, ply_file_name(given.c_str())}) {
        struct stat info;
        if (stat(name.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
        input.known = true;
        input.device = info.st_dev;
        input.inode = info.st_ino;
        input.name = name;
        return;
    }
}

bool batchOutputsSpareTheInput(const BatchPlan& plan)
{
    if (!inputFile().known || plan.steps < 0) return true;
    std::string folder, prefix;
    splitBase(plan.baseName, folder, prefix);
    // The folder's names, not the plan's: a plan may name a billion outputs.
    DIR* listing = opendir(folder.c_str());
    // A folder that cannot be listed counts as no clash here.
    if (!listing) return true;
    std::string clash;
    while (const dirent* entry = readdir(listing)) {
        const long long number = outputNumberOf(entry->d_name, prefix, plan.extension);
        if (!plannedOutput(plan, number)) continue;
        // Rebuilt from the base name and number, so the message shows the path as the batch would
        // write it.
        const std::string path = std::string(plan.baseName) + "." + std::to_string(number) + plan.extension;
        if (isInputFile(path)) {
            clash = path;
            break;
        }
    }
    closedir(listing);
    if (clash.empty()) return true;
    std::fprintf(stderr,
                 "[Error] --out %s would overwrite the input: \"%s\" is the input file \"%s\"; choose another "
                 "base name\n",
                 plan.baseName, clash.c_str(), inputFile().name.c_str());
    return false;
}

// Compares at the time of the call, so it also catches a path that became a link to the input
// after the batch check.
bool outputSparesTheInput(const char* path)
{
    if (!isInputFile(path ? path : "")) return true;
    std::fprintf(stderr, "[Error] Not written: \"%s\" is the input file \"%s\"\n", path ? path : "",
                 inputFile().name.c_str());
    return false;
}
