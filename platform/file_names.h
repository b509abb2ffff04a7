#pragma once
// File names as the engine sees them: "/" separates folders, names compare
// without regard to ASCII case (as on Windows), and masks use "*" (any run of
// characters, also none) and "?" (exactly one character), also without
// regard to case.

#include <string>
#include <string_view>

namespace platform {

// True when the two names are equal ignoring ASCII case.
bool SameFileName(std::string_view a, std::string_view b) noexcept;

// True when Name matches Mask. "*" matches any run of characters, "?" exactly
// one; other characters compare ignoring ASCII case. The mask "*.*" matches
// every name, also one without a dot.
bool MatchesMask(std::string_view name, std::string_view mask) noexcept;

// The name as it exists on disk: Name itself when it exists as spelled (or
// when it is empty); otherwise each missing component, from the left, is
// replaced by the entry of its folder that equals it ignoring case (the first
// such entry in byte order when there are several). Components that match
// nothing are kept as given, so a name that does not exist comes back with
// its existing folders resolved and its new part as spelled.
std::string ResolveDiskName(std::string_view name);

// ResolveDiskName for a name the caller has just failed to reach as spelled
// (it does not ask again whether the name itself exists; a name that is an
// entry of its folder as spelled, a dangling link, comes back as given).
std::string ResolveMissingDiskName(std::string_view name);

// The folder part of a path including its final "/" ("" when there is none)
// and the part after it.
std::string_view FolderOf(std::string_view path) noexcept;
std::string_view NameOf(std::string_view path) noexcept;

}  // namespace platform
