/*
 * Lets C++ code look up Java classes, make objects, call methods and read fields in a running JVM
 * through JNI. Each JniBridge operation attaches the current thread if needed, opens a local
 * frame, resolves the member from the C++ argument values and the wanted result type, and turns
 * the outcome into a C++ value or a wrapped global reference before the frame closes. Member
 * lookup builds a JNI signature when strings and primitives are all that is involved, and searches
 * by reflection once an object takes part. Java exceptions are cleared and rethrown as JavaError.
 * In the other direction, a native method registered on the Java Player class passes messages from
 * Java to the current player.
 */
#include "platform/jni/jni_bridge.h"

#include <optional>

#include "engine/log.h"
#include "engine/player.h"
#include "engine/utf16.h"

namespace tavelo::engine::java {
namespace {

constexpr jint kJniVersion = JNI_VERSION_1_6;
constexpr jint kStatic = 0x0008;  // java.lang.reflect.Modifier.STATIC
// Room for the references of one call: its class, its arguments, its result and what a
// failure needs to describe itself.
constexpr jint kFrameCapacity = 32;

// The JNI environment of this thread for a scope. A thread that the JVM does not know is
// attached for the scope and detached at its end, which also frees what it left behind.
class AttachedThread {
public:
    // A thread that already has an environment is used as it is and left attached, so nested
    // scopes are fine: the scope that attached the thread is the one that detaches it.
    explicit AttachedThread(JavaVM* vm) : vm_(vm) {
        void* env = nullptr;
        jint status = vm->GetEnv(&env, kJniVersion);
        if (status == JNI_EDETACHED) {
            if (vm->AttachCurrentThread(&env, nullptr) != JNI_OK) {
                throw JavaError("java.lang.InternalError", "the JVM refused to attach a thread");
            }
            // Set after the attach has succeeded, so that a Java thread, or one attached by an
            // outer scope, is never detached here.
            attached_ = true;
        } else if (status != JNI_OK) {
            throw JavaError("java.lang.InternalError", "the JVM offers no JNI 1.6 environment");
        }
        env_ = static_cast<JNIEnv*>(env);
    }
    ~AttachedThread() {
        if (attached_) {
            vm_->DetachCurrentThread();
        }
    }
    AttachedThread(const AttachedThread&) = delete;
    AttachedThread& operator=(const AttachedThread&) = delete;

    JNIEnv* env() const { return env_; }

private:
    JavaVM* vm_;
    JNIEnv* env_ = nullptr;
    bool attached_ = false;
};

// Declared ahead because Text and ThrowPending call each other.
std::string Text(JNIEnv* env, jstring text);

// Clears the pending Java exception and throws it as a JavaError. What it makes to describe
// the exception is released here, since it may run outside a local frame.
[[noreturn]] void ThrowPending(JNIEnv* env) {
    // The local reference keeps the exception reachable after it is cleared. Clearing has to come
    // first, since the lookups and calls below may not be made while an exception is pending.
    jthrowable error = env->ExceptionOccurred();
    env->ExceptionClear();
    if (error == nullptr) {
        throw JavaError("java.lang.InternalError", "a JNI call failed without an exception");
    }
    // Calls a String method without arguments on `target`. A failure in here must not replace the
    // exception being described, so it yields an empty text, as does a null result such as the
    // message of an exception made without one.
    auto describe = [&](jobject target, jclass cls, const char* method) -> std::string {
        jmethodID id = env->GetMethodID(cls, method, "()Ljava/lang/String;");
        jobject text = id != nullptr ? env->CallObjectMethod(target, id) : nullptr;
        if (env->ExceptionCheck()) {
            env->ExceptionClear();  // an exception that cannot say what it is stays unnamed
            return "";
        }
        std::string result = text != nullptr ? Text(env, static_cast<jstring>(text)) : "";
        env->DeleteLocalRef(text);
        return result;
    };
    // getName has to run on the exception's class, so its method id comes from the class of that
    // class, java.lang.Class; getMessage is looked up on the exception's own class. A failed
    // Integer.parseInt thus gives the name "java.lang.NumberFormatException" and its message.
    jclass errorClass = env->GetObjectClass(error);
    jclass classClass = env->GetObjectClass(errorClass);
    std::string name = describe(errorClass, classClass, "getName");
    std::string message = describe(error, errorClass, "getMessage");
    env->DeleteLocalRef(classClass);
    env->DeleteLocalRef(errorClass);
    env->DeleteLocalRef(error);
    throw JavaError(name, message);
}

// JNI calls return normally even when the Java code threw, with a meaningless result. This must
// therefore run after a call that can throw, before its result is used or another such call is
// made.
void CheckPending(JNIEnv* env) {
    if (env->ExceptionCheck()) {
        ThrowPending(env);
    }
}

// A local frame for one call: every local reference made inside goes when it ends.
class LocalFrame {
public:
    // When the push fails, the constructor throws and the destructor does not run, so no frame is
    // popped that was never pushed. Declare the frame after the AttachedThread: it is then popped
    // first, while the environment is still valid.
    explicit LocalFrame(JNIEnv* env, jint capacity = kFrameCapacity) : env_(env) {
        if (env->PushLocalFrame(capacity) != 0) {
            ThrowPending(env);
        }
    }
    // Popping with nullptr carries no reference out. A result has to become a C++ value or a
    // global reference before the scope ends.
    ~LocalFrame() { env_->PopLocalFrame(nullptr); }
    LocalFrame(const LocalFrame&) = delete;
    LocalFrame& operator=(const LocalFrame&) = delete;

private:
    JNIEnv* env_;
};

// A global reference, deleted from whichever thread drops it.
class GlobalRef {
public:
    // A null `local` gives a null reference and is accepted; a null result for a real object means
    // that the JVM ran out of memory.
    GlobalRef(JavaVM* vm, JNIEnv* env, jobject local) : vm_(vm), ref_(env->NewGlobalRef(local)) {
        if (ref_ == nullptr && local != nullptr) {
            throw JavaError("java.lang.OutOfMemoryError", "no room for a global reference");
        }
    }
    ~GlobalRef() {
        if (ref_ == nullptr) {
            return;
        }
        // The last owner may be a thread that the JVM does not know, hence the attach. The catch
        // is needed because an exception leaving a destructor would end the process.
        try {
            AttachedThread thread(vm_);
            thread.env()->DeleteGlobalRef(ref_);
        } catch (const JavaError&) {
            // A JVM that attaches no thread any more keeps the reference; nothing else can.
        }
    }
    GlobalRef(const GlobalRef&) = delete;
    GlobalRef& operator=(const GlobalRef&) = delete;

    jobject get() const { return ref_; }

private:
    JavaVM* vm_;
    jobject ref_;
};

// A Java object or class handed to the engine.
class JniObject : public Object {
public:
    // Takes a global reference of its own, so `local` may go with its frame. The class name is
    // stored as text, so that errors can name the object without a JNI environment. `isClass`
    // marks a java.lang.Class, through which static members and constructors are reached.
    JniObject(JavaVM* vm, JNIEnv* env, jobject local, std::string className, bool isClass)
        : ref_(vm, env, local), className_(std::move(className)), isClass_(isClass) {}
    const std::string& className() const override { return className_; }
    jobject get() const { return ref_.get(); }
    bool isClass() const { return isClass_; }

private:
    GlobalRef ref_;
    std::string className_;
    bool isClass_;
};

// Reads the UTF-16 units rather than JNI's UTF form, which is a modified UTF-8: it writes U+0000
// as two bytes and a character above U+FFFF as two three-byte surrogates, six bytes where UTF-8
// has four.
std::string Text(JNIEnv* env, jstring text) {
    if (text == nullptr) {
        return "";  // a null String reads as the empty text
    }
    jsize length = env->GetStringLength(text);
    const jchar* chars = env->GetStringChars(text, nullptr);
    if (chars == nullptr) {
        ThrowPending(env);
    }
    // `length` counts UTF-16 units, not characters or bytes: "a" followed by one emoji is 3. The
    // units are copied because `chars` is invalid once released.
    std::u16string units(reinterpret_cast<const char16_t*>(chars), static_cast<size_t>(length));
    env->ReleaseStringChars(text, chars);
    return Utf16ToUtf8(units);
}

// Gives a local reference, which belongs to the caller's frame. The length is passed explicitly,
// so a zero unit inside the text does not end it.
jstring NewText(JNIEnv* env, const std::string& text) {
    std::u16string units = Utf8ToUtf16(text);
    jstring result = env->NewString(reinterpret_cast<const jchar*>(units.data()),
                                    static_cast<jsize>(units.size()));
    if (result == nullptr) {
        ThrowPending(env);
    }
    return result;
}

// Null stands for Java's null and is passed on as nullptr. The pointer is borrowed from `ref`,
// which must stay alive while it is used. Objects made by another Bridge implementation are
// refused, because they hold no JNI reference to use.
const JniObject* Unwrap(const ObjectRef& ref) {
    if (!ref) {
        return nullptr;
    }
    const auto* object = dynamic_cast<const JniObject*>(ref.get());
    if (object == nullptr) {
        throw JavaError("java.lang.IllegalArgumentException",
                        ref->className() + " is an object of another Java bridge");
    }
    return object;
}

// For places where Java needs an object to act on: null becomes a NullPointerException that names
// the member, raised before any JNI call is made with it.
const JniObject& Target(const ObjectRef& ref, const std::string& member) {
    const JniObject* object = Unwrap(ref);
    if (object == nullptr) {
        throw JavaError("java.lang.NullPointerException", "null target of " + member);
    }
    return *object;
}

// The JNI type descriptor of a value or a result; none for objects, whose class says it.
std::optional<std::string> Descriptor(const Value& value) {
    // The cases are positions in the Value variant: 0 Void, 1 String, 2 int, 3 boolean, 4 float, 5
    // object. Describe and Match index their tables in the same order, so a change to the variant
    // has to be made in all three.
    switch (value.index()) {
        case 1:
            return "Ljava/lang/String;";
        case 2:
            return "I";
        case 3:
            return "Z";
        case 4:
            return "F";
        case 5:
            return std::nullopt;
    }
    throw JavaError("java.lang.IllegalArgumentException", "Void is not an argument");
}

// An object has no descriptor because the caller gives no class for it. The empty result is what
// sends Method and Field to reflection.
std::optional<std::string> Descriptor(Type type) {
    switch (type) {
        case Type::Void:
            return "V";
        case Type::String:
            return "Ljava/lang/String;";
        case Type::Int:
            return "I";
        case Type::Boolean:
            return "Z";
        case Type::Float:
            return "F";
        case Type::Object:
            break;
    }
    return std::nullopt;
}

// How a member with these arguments is named in an error.
std::string Describe(const std::string& owner, const std::string& member,
                     const std::vector<Value>& args) {
    // For example, "com.example.Shop.buy(String, int)". Objects show their class name and null
    // references show "null".
    std::string text = owner + "." + member + "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Indexed by the variant position. The table stops at float because objects take the
        // branch above it.
        static constexpr const char* kKinds[] = {"void", "String", "int", "boolean", "float"};
        const Value& arg = args[i];
        if (const auto* object = std::get_if<ObjectRef>(&arg)) {
            text += *object ? (*object)->className() : "null";
        } else {
            text += kKinds[arg.index()];
        }
        text += i + 1 < args.size() ? ", " : "";
    }
    return text + ")";
}

// The native side of Player.SendMessage. It runs on the Java thread that made the call, with that
// thread's own environment, so it neither attaches nor opens a frame; the JVM frees its local
// references on return.
void NativeSendMessage(JNIEnv* env, jclass, jstring object, jstring method, jstring arg) {
    try {
        // All three texts are copied out before the player is asked, so nothing passed on depends
        // on references that end with this call. `target` and `name` are not moved, since the
        // warning still needs them.
        std::string target = Text(env, object);
        std::string name = Text(env, method);
        std::string text = Text(env, arg);
        // Any Java thread, while the player may be starting or ending.
        if (!Player::SendToCurrent(target, name, std::move(text))) {
            Log::Warning("Java message " + target + "." + name +
                         " dropped: no player runs, or it is ending");
        }
    } catch (const std::exception& e) {
        // A C++ exception must not unwind through the JVM: the Java caller gets it instead.
        jclass error = env->FindClass("java/lang/IllegalStateException");
        // When the class is not found, FindClass has left an exception of its own pending, and the
        // Java caller gets that one.
        if (error != nullptr) {
            env->ThrowNew(error, e.what());
        }
    }
}

}  // namespace

// What the bridge keeps: the JVM, the class loader and the reflection it matches calls with.
// Immutable once made, so any thread may use it.
class JniBridge::Impl {
public:
    explicit Impl(JavaVM* vm);

    // Must outlive the bridge and each object it handed out: their global references use it to
    // attach a thread when they are released.
    JavaVM* vm;
    // References to classes and the loader are global because they are used across calls and
    // threads, where a local reference would be invalid. `loader` holds null when the player class
    // came from the bootstrap loader, which Class.forName accepts.
    std::unique_ptr<GlobalRef> player, loader, classClass, stringClass;
    // The primitive types themselves, int.class and not Integer.class.
    std::unique_ptr<GlobalRef> intType, booleanType, floatType, voidType;
    // Method ids are no references: they need no release and hold on any thread while their class
    // is loaded.
    jmethodID forName, getName, isPrimitive, getMethods, getConstructors, getField;
    jmethodID methodName, methodModifiers, methodParameters, methodReturn, constructorParameters;
    jmethodID fieldModifiers, fieldType;

    ObjectRef Wrap(JNIEnv* env, jobject local) const;
    std::string ClassName(JNIEnv* env, jclass cls) const;
    // The class whose static members `target` reaches: itself for a class, else its class.
    jclass StaticClass(JNIEnv* env, const JniObject& target) const;
    jmethodID Method(JNIEnv* env, jclass cls, const std::string& name,
                     const std::vector<Value>& args, std::optional<Type> result,
                     bool isStatic) const;
    jfieldID Field(JNIEnv* env, jclass cls, const std::string& name, Type type,
                   bool isStatic) const;
    std::vector<jvalue> Arguments(JNIEnv* env, const std::vector<Value>& args) const;
    Value Invoke(JNIEnv* env, jclass cls, jobject target, jmethodID id,
                 const std::vector<jvalue>& args, Type result) const;
    Value Read(JNIEnv* env, jclass cls, jobject target, jfieldID id, Type type) const;

private:
    // A reflected method or constructor that takes `args` and gives `result` (any result for
    // constructors), or nullptr.
    jmethodID Match(JNIEnv* env, jobject executable, jmethodID parameters,
                    const std::vector<Value>& args, const std::vector<jclass>& argClasses,
                    std::optional<Type> result) const;
    // Whether `cls` is the Java type of `type`: the primitive or String itself, any reference
    // type for an object.
    bool IsType(JNIEnv* env, jclass cls, Type type) const;
};

// Resolves everything the later calls need, so a missing class or method shows when the bridge is
// made. If a step throws, the global references made so far are released with their members.
JniBridge::Impl::Impl(JavaVM* javaVm) : vm(javaVm) {
    AttachedThread thread(vm);
    JNIEnv* env = thread.env();
    LocalFrame frame(env);
    auto global = [&](jobject local) { return std::make_unique<GlobalRef>(vm, env, local); };
    auto findClass = [&](const char* name) {
        jclass cls = env->FindClass(name);
        CheckPending(env);
        return cls;
    };
    auto method = [&](jclass cls, const char* name, const char* signature, bool isStatic = false) {
        jmethodID id = isStatic ? env->GetStaticMethodID(cls, name, signature)
                                : env->GetMethodID(cls, name, signature);
        CheckPending(env);
        return id;
    };
    // FindClass cannot name a primitive type, so its Class object is read from the static TYPE
    // field of the box: Integer.TYPE is int.class.
    auto primitive = [&](const char* box) {
        jclass cls = findClass(box);
        jfieldID id = env->GetStaticFieldID(cls, "TYPE", "Ljava/lang/Class;");
        CheckPending(env);
        return global(env->GetStaticObjectField(cls, id));
    };

    // FindClass searches with the loader of the Java method that called into native code, or the
    // system class loader when there is none. The bridge must therefore be made where that loader
    // can see the player class.
    jclass playerClass = env->FindClass("com/tavelo/engine/Player");
    if (playerClass == nullptr) {
        // Clears the JVM's own exception, so that the error can say which jar is needed instead.
        env->ExceptionClear();
        throw JavaError("java.lang.ClassNotFoundException",
                        std::string(kPlayerClass) +
                            ": the core's jar (tavelo-core.jar) must be on the class path");
    }
    player = global(playerClass);
    jclass cls = findClass("java/lang/Class");
    classClass = global(cls);
    stringClass = global(findClass("java/lang/String"));
    intType = primitive("java/lang/Integer");
    booleanType = primitive("java/lang/Boolean");
    floatType = primitive("java/lang/Float");
    voidType = primitive("java/lang/Void");
    forName = method(cls, "forName",
                     "(Ljava/lang/String;ZLjava/lang/ClassLoader;)Ljava/lang/Class;", true);
    getName = method(cls, "getName", "()Ljava/lang/String;");
    isPrimitive = method(cls, "isPrimitive", "()Z");
    getMethods = method(cls, "getMethods", "()[Ljava/lang/reflect/Method;");
    getConstructors = method(cls, "getConstructors", "()[Ljava/lang/reflect/Constructor;");
    getField = method(cls, "getField", "(Ljava/lang/String;)Ljava/lang/reflect/Field;");
    jclass methodClass = findClass("java/lang/reflect/Method");
    methodName = method(methodClass, "getName", "()Ljava/lang/String;");
    methodModifiers = method(methodClass, "getModifiers", "()I");
    methodParameters = method(methodClass, "getParameterTypes", "()[Ljava/lang/Class;");
    methodReturn = method(methodClass, "getReturnType", "()Ljava/lang/Class;");
    constructorParameters = method(findClass("java/lang/reflect/Constructor"), "getParameterTypes",
                                   "()[Ljava/lang/Class;");
    jclass fieldClass = findClass("java/lang/reflect/Field");
    fieldModifiers = method(fieldClass, "getModifiers", "()I");
    fieldType = method(fieldClass, "getType", "()Ljava/lang/Class;");

    // The player's loader is kept because a natively attached thread has no Java caller, and
    // FindClass there would see only what the system loader sees. JniBridge::FindClass passes this
    // loader instead.
    jobject classLoader = env->CallObjectMethod(
        playerClass, method(cls, "getClassLoader", "()Ljava/lang/ClassLoader;"));
    CheckPending(env);
    loader = global(classLoader);

    JNINativeMethod sendMessage{
        const_cast<char*>("SendMessage"),
        const_cast<char*>("(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"),
        reinterpret_cast<void*>(&NativeSendMessage)};
    // Binds SendMessage by address, so the JVM does not have to find an exported function by its
    // mangled name. The signature has to match the Java declaration exactly, or registration fails
    // with a NoSuchMethodError.
    if (env->RegisterNatives(playerClass, &sendMessage, 1) != JNI_OK) {
        ThrowPending(env);
    }
}

std::string JniBridge::Impl::ClassName(JNIEnv* env, jclass cls) const {
    jobject name = env->CallObjectMethod(cls, getName);
    CheckPending(env);
    return Text(env, static_cast<jstring>(name));
}

// Turns a local reference into a handle that outlives the frame. A Class returned by Java becomes
// a class handle under its own name: String.class is named "java.lang.String", not
// "java.lang.Class". Another object gets the name of its runtime class, whatever type the method
// declared.
ObjectRef JniBridge::Impl::Wrap(JNIEnv* env, jobject local) const {
    if (local == nullptr) {
        return nullptr;
    }
    bool isClass = env->IsInstanceOf(local, static_cast<jclass>(classClass->get()));
    jclass cls = isClass ? static_cast<jclass>(local) : env->GetObjectClass(local);
    return std::make_shared<JniObject>(vm, env, local, ClassName(env, cls), isClass);
}

// The result is either the handle's own global reference or a new local one, so callers leave it
// alone and let their frame clean up.
jclass JniBridge::Impl::StaticClass(JNIEnv* env, const JniObject& target) const {
    return target.isClass() ? static_cast<jclass>(target.get()) : env->GetObjectClass(target.get());
}

// Primitives and String must match exactly: a parameter of type Integer does not take Type::Int.
// Type::Object takes what is not primitive, String and arrays included; void.class counts as
// primitive, so a void method never passes for one that returns an object.
bool JniBridge::Impl::IsType(JNIEnv* env, jclass cls, Type type) const {
    auto is = [&](const std::unique_ptr<GlobalRef>& known) {
        return env->IsSameObject(cls, known->get()) == JNI_TRUE;
    };
    switch (type) {
        case Type::Void:
            return is(voidType);
        case Type::String:
            return is(stringClass);
        case Type::Int:
            return is(intType);
        case Type::Boolean:
            return is(booleanType);
        case Type::Float:
            return is(floatType);
        case Type::Object:
            break;
    }
    jboolean primitive = env->CallBooleanMethod(cls, isPrimitive);
    CheckPending(env);
    return primitive == JNI_FALSE;
}

jmethodID JniBridge::Impl::Match(JNIEnv* env, jobject executable, jmethodID parameters,
                                 const std::vector<Value>& args,
                                 const std::vector<jclass>& argClasses,
                                 std::optional<Type> result) const {
    auto types = static_cast<jobjectArray>(env->CallObjectMethod(executable, parameters));
    CheckPending(env);
    // Comparing the counts first keeps the loop within the array. A varargs parameter counts as
    // one, an array.
    if (env->GetArrayLength(types) != static_cast<jsize>(args.size())) {
        return nullptr;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        auto type = static_cast<jclass>(env->GetObjectArrayElement(types, static_cast<jsize>(i)));
        CheckPending(env);
        bool accepts = false;
        // An object is judged by its runtime class, so a parameter may be a superclass or an
        // interface of it. IsAssignableFrom takes the source class first and the target second.
        if (std::holds_alternative<ObjectRef>(args[i])) {
            // null fits any reference type
            accepts = argClasses[i] != nullptr ? env->IsAssignableFrom(argClasses[i], type)
                                               : IsType(env, type, Type::Object);
        } else {
            // The Void entry keeps the positions aligned. A Void argument can arrive here behind
            // an object argument, and then matches nothing, as no parameter has type void.
            static constexpr Type kTypes[] = {Type::Void, Type::String, Type::Int, Type::Boolean,
                                              Type::Float};
            accepts = IsType(env, type, kTypes[args[i].index()]);
        }
        // Released in each round, so that a long parameter list does not fill the small frame that
        // Method opens per candidate.
        env->DeleteLocalRef(type);
        if (!accepts) {
            return nullptr;
        }
    }
    // The declared return type decides, not what the method would return: one declared to return
    // Object does not match a wanted String.
    if (result) {
        auto type = static_cast<jclass>(env->CallObjectMethod(executable, methodReturn));
        CheckPending(env);
        if (!IsType(env, type, *result)) {
            return nullptr;
        }
    }
    jmethodID id = env->FromReflectedMethod(executable);
    CheckPending(env);
    return id;
}

jmethodID JniBridge::Impl::Method(JNIEnv* env, jclass cls, const std::string& name,
                                  const std::vector<Value>& args, std::optional<Type> result,
                                  bool isStatic) const {
    // Constructors go by JNI's name for them, "<init>". NewObject gives no result type for them,
    // which the signature writes as "V".
    const bool constructor = name == "<init>";
    // With arguments 7 and "a" and a Void result this becomes "(ILjava/lang/String;)V". One object
    // argument drops the signature, and an object result prevents its use, since the class that
    // belongs there is unknown. The direct lookup also finds members that are not public, which
    // the reflective search does not.
    std::optional<std::string> signature = "(";
    for (const Value& arg : args) {
        std::optional<std::string> descriptor = Descriptor(arg);
        if (!descriptor) {
            signature.reset();
            break;
        }
        *signature += *descriptor;
    }
    std::optional<std::string> resultDescriptor = result ? Descriptor(*result) : "V";
    if (signature && resultDescriptor) {
        *signature += ")" + *resultDescriptor;
        jmethodID id = isStatic ? env->GetStaticMethodID(cls, name.c_str(), signature->c_str())
                                : env->GetMethodID(cls, name.c_str(), signature->c_str());
        if (id == nullptr) {
            // Cleared before the error is put together, because ClassName calls into Java.
            env->ExceptionClear();
            throw JavaError("java.lang.NoSuchMethodError",
                            Describe(ClassName(env, cls), name, args) + " " + *signature);
        }
        return id;
    }

    // An object is involved: match the class's public methods by what they accept and give.
    std::vector<jclass> argClasses;
    // Runs parallel to `args`, with nullptr for a null reference and for what is no object. A
    // class handle passed as an argument counts as an instance of java.lang.Class.
    for (const Value& arg : args) {
        const auto* object = std::get_if<ObjectRef>(&arg);
        const JniObject* unwrapped = object != nullptr ? Unwrap(*object) : nullptr;
        argClasses.push_back(unwrapped != nullptr ? env->GetObjectClass(unwrapped->get())
                                                  : nullptr);
    }
    auto executables = static_cast<jobjectArray>(
        env->CallObjectMethod(cls, constructor ? getConstructors : getMethods));
    CheckPending(env);
    jsize count = env->GetArrayLength(executables);
    // The first candidate that fits is taken; overloads are not ranked. With a null argument, or
    // an object that fits several overloads, the order in which reflection lists them decides.
    for (jsize i = 0; i < count; ++i) {
        // A frame per candidate, so the references of a class with hundreds of methods do not pile
        // up. `continue` and `return` pop it as well, and the method id outlives it because it is
        // no reference.
        LocalFrame frame(env, 16);
        jobject executable = env->GetObjectArrayElement(executables, i);
        CheckPending(env);
        if (!constructor) {
            jobject candidate = env->CallObjectMethod(executable, methodName);
            CheckPending(env);
            jint modifiers = env->CallIntMethod(executable, methodModifiers);
            CheckPending(env);
            if (Text(env, static_cast<jstring>(candidate)) != name ||
                ((modifiers & kStatic) != 0) != isStatic) {
                continue;
            }
        }
        jmethodID id =
            Match(env, executable, constructor ? constructorParameters : methodParameters, args,
                  argClasses, constructor ? std::nullopt : result);
        if (id != nullptr) {
            return id;
        }
    }
    throw JavaError("java.lang.NoSuchMethodError", Describe(ClassName(env, cls), name, args));
}

jfieldID JniBridge::Impl::Field(JNIEnv* env, jclass cls, const std::string& name, Type type,
                                bool isStatic) const {
    if (type == Type::Void) {
        throw JavaError("java.lang.IllegalArgumentException", "a field is never void");
    }
    // Strings and primitives are looked up by name and exact type, which also reaches fields that
    // are not public.
    if (std::optional<std::string> descriptor = Descriptor(type)) {
        jfieldID id = isStatic ? env->GetStaticFieldID(cls, name.c_str(), descriptor->c_str())
                               : env->GetFieldID(cls, name.c_str(), descriptor->c_str());
        if (id == nullptr) {
            env->ExceptionClear();
            throw JavaError("java.lang.NoSuchFieldError",
                            ClassName(env, cls) + "." + name + " " + *descriptor);
        }
        return id;
    }
    // An object field of whatever class: found by name among the public fields.
    jobject field = env->CallObjectMethod(cls, getField, NewText(env, name));
    // A name without a public field surfaces here as Java's NoSuchFieldException, while the other
    // failures of this method are a NoSuchFieldError.
    CheckPending(env);
    jint modifiers = env->CallIntMethod(field, fieldModifiers);
    CheckPending(env);
    auto fieldClass = static_cast<jclass>(env->CallObjectMethod(field, fieldType));
    CheckPending(env);
    // getField finds static and instance fields alike, and an id of the wrong kind must not reach
    // the JNI accessors. Primitive fields are refused too; a String field read as an object is
    // accepted.
    if (((modifiers & kStatic) != 0) != isStatic || !IsType(env, fieldClass, Type::Object)) {
        throw JavaError(
            "java.lang.NoSuchFieldError",
            ClassName(env, cls) + "." + name + (isStatic ? " (static object)" : " (object)"));
    }
    jfieldID id = env->FromReflectedField(field);
    CheckPending(env);
    return id;
}

// Strings become new local references in the caller's frame. Objects lend the global reference of
// their handle, so `args` must stay alive until the call has returned.
std::vector<jvalue> JniBridge::Impl::Arguments(JNIEnv* env, const std::vector<Value>& args) const {
    std::vector<jvalue> values(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Value& arg = args[i];
        if (const auto* text = std::get_if<std::string>(&arg)) {
            values[i].l = NewText(env, *text);
        } else if (const auto* number = std::get_if<int>(&arg)) {
            values[i].i = *number;
        } else if (const auto* flag = std::get_if<bool>(&arg)) {
            values[i].z = *flag ? JNI_TRUE : JNI_FALSE;
        } else if (const auto* real = std::get_if<float>(&arg)) {
            values[i].f = *real;
        } else if (const auto* object = std::get_if<ObjectRef>(&arg)) {
            const JniObject* unwrapped = Unwrap(*object);
            values[i].l = unwrapped != nullptr ? unwrapped->get() : nullptr;
        }
    }
    return values;
}

// A null `target` selects the static call on `cls`. `id` must be of the same kind and have exactly
// the type `result`, which Method has ensured: JNI itself does not check either.
Value JniBridge::Impl::Invoke(JNIEnv* env, jclass cls, jobject target, jmethodID id,
                              const std::vector<jvalue>& args, Type result) const {
    const jvalue* argv = args.data();
    Value value;
    switch (result) {
        case Type::Void:
            target ? env->CallVoidMethodA(target, id, argv)
                   : env->CallStaticVoidMethodA(cls, id, argv);
            value = Void{};
            break;
        case Type::Int:
            value = static_cast<int>(target ? env->CallIntMethodA(target, id, argv)
                                            : env->CallStaticIntMethodA(cls, id, argv));
            break;
        case Type::Boolean:
            value = (target ? env->CallBooleanMethodA(target, id, argv)
                            : env->CallStaticBooleanMethodA(cls, id, argv)) == JNI_TRUE;
            break;
        case Type::Float:
            value = static_cast<float>(target ? env->CallFloatMethodA(target, id, argv)
                                              : env->CallStaticFloatMethodA(cls, id, argv));
            break;
        case Type::String:
        case Type::Object: {
            jobject object = target ? env->CallObjectMethodA(target, id, argv)
                                    : env->CallStaticObjectMethodA(cls, id, argv);
            // Checked before the object is used, because Text and Wrap make further JNI calls.
            CheckPending(env);
            if (result == Type::String) {
                return Text(env, static_cast<jstring>(object));
            }
            return Wrap(env, object);
        }
    }
    // For void and primitive results the check comes after the switch: when the method threw, the
    // value read is meaningless and is dropped with the throw.
    CheckPending(env);
    return value;
}

// Follows Invoke in taking a null `target` as static. No exception check is needed, since reading
// through a valid id throws none; Field has already refused Type::Void.
Value JniBridge::Impl::Read(JNIEnv* env, jclass cls, jobject target, jfieldID id, Type type) const {
    switch (type) {
        case Type::Int:
            return static_cast<int>(target ? env->GetIntField(target, id)
                                           : env->GetStaticIntField(cls, id));
        case Type::Boolean:
            return (target ? env->GetBooleanField(target, id)
                           : env->GetStaticBooleanField(cls, id)) == JNI_TRUE;
        case Type::Float:
            return static_cast<float>(target ? env->GetFloatField(target, id)
                                             : env->GetStaticFloatField(cls, id));
        case Type::String:
        case Type::Object: {
            jobject object =
                target ? env->GetObjectField(target, id) : env->GetStaticObjectField(cls, id);
            if (type == Type::String) {
                return Text(env, static_cast<jstring>(object));
            }
            return Wrap(env, object);
        }
        case Type::Void:
            break;
    }
    return Void{};
}

JniBridge::JniBridge(JavaVM* vm) : impl_(std::make_unique<const Impl>(vm)) {}

// Defaulted here, where Impl is a complete type, as unique_ptr needs to delete it.
JniBridge::~JniBridge() = default;

// Stores the activity in the player's public static field "currentActivity", where Java code can
// read it. The static field keeps the activity from being collected until another one or null
// replaces it.
void JniBridge::SetCurrentActivity(const ObjectRef& activity) {
    AttachedThread thread(impl_->vm);
    JNIEnv* env = thread.env();
    LocalFrame frame(env);
    auto player = static_cast<jclass>(impl_->player->get());
    jfieldID id = impl_->Field(env, player, "currentActivity", Type::Object, true);
    const JniObject* object = Unwrap(activity);
    env->SetStaticObjectField(player, id, object != nullptr ? object->get() : nullptr);
}

// Takes the dotted name, "java.lang.String" and not "java/lang/String", because it goes through
// Class.forName. JNI_TRUE runs the static initializer at once, so its failure surfaces here, as
// does a ClassNotFoundException.
ObjectRef JniBridge::FindClass(const std::string& name) {
    AttachedThread thread(impl_->vm);
    JNIEnv* env = thread.env();
    LocalFrame frame(env);
    jobject cls =
        env->CallStaticObjectMethod(static_cast<jclass>(impl_->classClass->get()), impl_->forName,
                                    NewText(env, name), JNI_TRUE, impl_->loader->get());
    CheckPending(env);
    return std::make_shared<JniObject>(impl_->vm, env, cls, name, true);
}

// `cls` may also be an ordinary object, whose class is then used. A null one fails in Target
// before the thread is attached.
Value JniBridge::GetStaticField(const ObjectRef& cls, const std::string& field, Type type) {
    const JniObject& target = Target(cls, field);
    AttachedThread thread(impl_->vm);
    JNIEnv* env = thread.env();
    LocalFrame frame(env);
    jclass owner = impl_->StaticClass(env, target);
    return impl_->Read(env, owner, nullptr, impl_->Field(env, owner, field, type, true), type);
}

// The lookup starts at the object's runtime class. For a class handle that is java.lang.Class, so
// static fields of the class it stands for are read with GetStaticField.
Value JniBridge::GetField(const ObjectRef& object, const std::string& field, Type type) {
    const JniObject& target = Target(object, field);
    AttachedThread thread(impl_->vm);
    JNIEnv* env = thread.env();
    LocalFrame frame(env);
    jclass owner = env->GetObjectClass(target.get());
    return impl_->Read(env, owner, target.get(), impl_->Field(env, owner, field, type, false),
                       type);
}

ObjectRef JniBridge::NewObject(const ObjectRef& cls, const std::vector<Value>& args) {
    const JniObject& target = Target(cls, "<init>");
    AttachedThread thread(impl_->vm);
    JNIEnv* env = thread.env();
    // Resolving and converting leave at most one local reference per argument in this frame, the
    // class of an object or the new string, so room for each is added to the fixed capacity.
    LocalFrame frame(env, kFrameCapacity + static_cast<jint>(args.size()));
    jclass owner = impl_->StaticClass(env, target);
    jmethodID id = impl_->Method(env, owner, "<init>", args, std::nullopt, false);
    std::vector<jvalue> argv = impl_->Arguments(env, args);
    jobject object = env->NewObjectA(owner, id, argv.data());
    // An exception thrown by the constructor itself arrives here, before the object is wrapped.
    CheckPending(env);
    return impl_->Wrap(env, object);
}

Value JniBridge::CallStatic(const ObjectRef& cls, const std::string& method,
                            const std::vector<Value>& args, Type result) {
    const JniObject& target = Target(cls, method);
    AttachedThread thread(impl_->vm);
    JNIEnv* env = thread.env();
    LocalFrame frame(env, kFrameCapacity + static_cast<jint>(args.size()));
    jclass owner = impl_->StaticClass(env, target);
    jmethodID id = impl_->Method(env, owner, method, args, result, true);
    // The converted arguments are a temporary that lives until Invoke returns, and their strings
    // stay valid in `frame`. The returned value holds text, a number or a global reference, so
    // nothing in it ends with the frame.
    return impl_->Invoke(env, owner, nullptr, id, impl_->Arguments(env, args), result);
}

Value JniBridge::Call(const ObjectRef& object, const std::string& method,
                      const std::vector<Value>& args, Type result) {
    const JniObject& target = Target(object, method);
    AttachedThread thread(impl_->vm);
    JNIEnv* env = thread.env();
    LocalFrame frame(env, kFrameCapacity + static_cast<jint>(args.size()));
    // Like GetField, this takes the runtime class, so a method that the object's class adds to its
    // declared type is found. On a class handle it reaches the methods of java.lang.Class, such as
    // getName.
    jclass owner = env->GetObjectClass(target.get());
    jmethodID id = impl_->Method(env, owner, method, args, result, false);
    return impl_->Invoke(env, owner, target.get(), id, impl_->Arguments(env, args), result);
}

}  // namespace tavelo::engine::java
