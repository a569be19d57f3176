/*
 * Finds libjvm, loads it with dlopen and creates the process's one JVM through JNI_CreateJavaVM,
 * which is looked up by name at run time. The resulting pointer is cached under a lock, so threads
 * that call at once wait for the first and then share its JVM. A failure throws before the cache
 * is set, so the next call goes through all the steps again.
 */
#include "platform/desktop/java_virtual_machine.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace tavelo::engine::java {

std::string JavaVirtualMachine::LibraryPath() {
    const char* home = std::getenv("JAVA_HOME");
    // An empty JAVA_HOME counts as unset.
    if (home != nullptr && *home != '\0') {
        return std::string(home) + "/lib/server/libjvm.so";
    }
    return TAVELO_LIBJVM;
}

JavaVM* JavaVirtualMachine::Start(const std::vector<std::string>& classPath,
                                  const std::vector<std::string>& options) {
    static std::mutex mutex;
    static JavaVM* started = nullptr;
    std::lock_guard lock(mutex);
    if (started != nullptr) {
        return started;
    }
    const std::string library = LibraryPath();
    if (!std::filesystem::exists(library)) {
        throw std::runtime_error("no JVM at " + library +
                                 ": install openjdk-17-jdk-headless, or set JAVA_HOME to a Java "
                                 "17 installation");
    }
    // Kept loaded for the life of the process, as the JVM is.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
        throw std::runtime_error("cannot load the JVM " + library + ": " + ::dlerror());
    }
    using CreateJavaVM = jint (*)(JavaVM**, void**, void*);
    auto create = reinterpret_cast<CreateJavaVM>(::dlsym(handle, "JNI_CreateJavaVM"));
    if (create == nullptr) {
        throw std::runtime_error(library + " is no JVM: it has no JNI_CreateJavaVM");
    }

    std::string path;
    for (const std::string& entry : classPath) {
        // Entries "a.jar" and "b.jar" give "a.jar:b.jar"; the first gets no colon before it.
        path += (path.empty() ? "" : ":") + entry;
    }
    std::vector<std::string> texts = {"-Djava.class.path=" + path};
    texts.insert(texts.end(), options.begin(), options.end());
    std::vector<JavaVMOption> jvmOptions(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The options point into the strings of `texts`, which must therefore stay unchanged until
        // create has returned.
        jvmOptions[i].optionString = texts[i].data();
        jvmOptions[i].extraInfo = nullptr;
    }
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = static_cast<jint>(jvmOptions.size());
    args.options = jvmOptions.data();
    // An option that the JVM does not know makes the start fail instead of being passed over.
    args.ignoreUnrecognized = JNI_FALSE;
    JavaVM* vm = nullptr;
    void* env = nullptr;
    if (jint status = create(&vm, &env, &args); status != JNI_OK) {
        throw std::runtime_error("the JVM " + library + " did not start (JNI status " +
                                 std::to_string(status) + ")");
    }
    started = vm;
    return started;
}

}  // namespace tavelo::engine::java
