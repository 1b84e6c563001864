#pragma once

// The runtime's programs, relative to the runtime folder: the only files the
// bootstrapper makes executable (the manifest carries no file modes).
namespace runtime_programs {

inline constexpr char kJava[] = "bin/java";
inline constexpr char kSpawnHelper[] = "lib/jspawnhelper";  // optional

}  // namespace runtime_programs
