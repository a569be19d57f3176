#pragma once
// The process's JVM on a desktop. libjvm is loaded at run time, when a JVM is first asked for,
// so that a program that never starts one runs where no Java is installed.
#include <jni.h>

#include <string>
#include <vector>

namespace tavelo::engine::java {

class JavaVirtualMachine {
public:
    // The process's JVM, started on the first call with `classPath` and the JVM `options`
    // ("-Xcheck:jni"); later calls get the same JVM, whatever they ask for, since a process
    // can start only one. Throws std::runtime_error telling what is missing when none starts.
    static JavaVM* Start(const std::vector<std::string>& classPath,
                         const std::vector<std::string>& options = {});

    // The libjvm that Start loads: $JAVA_HOME's when JAVA_HOME is set, else the one that the
    // build found.
    static std::string LibraryPath();
};

}  // namespace tavelo::engine::java
