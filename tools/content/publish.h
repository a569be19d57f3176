#pragma once
// Publishing a content root's served tree (ROOT/public, see served_tree.h) to a folder that a web
// server serves, a local docroot or a mounted share, in the order that keeps every app working
// while it happens: release files and patches first, then each manifest and its signature, then
// each patch index and its signature, then the domain lists, the record last. An app that reads
// the new record finds everything it names; one that read the old record (or got it from a
// cache) finds the release that record names, which stays.
#include <string>
#include <vector>

namespace tavelo::tools {

struct PublishStep {
    enum class Kind { Copy, Replace, Remove };
    Kind kind = Kind::Copy;
    std::string path;  // relative to the tree: "release/1.14.224/android/a.bundle", "v",
                       // "release/1.14.220/" (a release folder removed)
};

// "copy PATH", "replace v" or "remove release/VERSION/": one line of --dry-run.
std::string StepText(const PublishStep& step);

// The steps that bring `dest` up to ROOT's served tree, in the order they must be taken. A file
// is copied when `dest` lacks it or holds other bytes (release files are told apart by size and
// modification time, which a copy keeps). Releases are kept by the `keep` highest numbers among
// those of the tree and of `dest`, and whatever a record names (the offered release and the
// previous one of its rollout), the new record's and the one it replaces; only the releases kept
// are copied, and the others are removed from `dest` once the record is replaced. Throws
// std::invalid_argument, saying what to do, when ROOT has no served tree or `dest` is no folder.
std::vector<PublishStep> PlanPublish(const std::string& root, const std::string& dest, int keep);

// Takes one step of PlanPublish: a copy written whole beside its target and renamed over it, so a
// reader sees the old file or the new one, never half of one. Throws std::runtime_error when a
// file cannot be written.
void TakeStep(const std::string& root, const std::string& dest, const PublishStep& step);

}  // namespace tavelo::tools
