// A `java` for the ThreadSanitizer build: this executable carries the sanitizer's runtime and creates
// the JVM itself through JNI_CreateJavaVM, so that the sanitizer sees every thread the Java code makes
// and the natives they call. (Preloading the runtime into the JDK's own `java` crashes it.)
//   qel-tsan-java [JVM options] [-cp PATH] MAIN-CLASS [arguments]
// Its exit status is the Java program's (System.exit), 1 for an uncaught exception, and the
// sanitizer's own when it reports.
#include <jni.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// The JDK's native code is not instrumented: the sanitizer sees it only through the C library calls it
// intercepts (memset, strlen, read, close and the like), which it cannot tie to the JVM's own
// synchronisation (its atomics, safepoints and Java monitors) and reports as races of the JDK with
// itself: the heap's allocation among its threads, class loading from the module image, a Java
// socket's read and close. Such calls made from the JDK's libraries are not checked; nothing names
// the library under test, and a report with any frame of it fails the run.
const char* __tsan_default_suppressions(void) {
    return "called_from_lib:libjvm.so\n"
           "called_from_lib:libjava.so\n"
           "called_from_lib:libjimage.so\n"
           "called_from_lib:libzip.so\n"
           "called_from_lib:libverify.so\n"
           "called_from_lib:libnio.so\n"
           "called_from_lib:libnet.so\n"
           "called_from_lib:libextnet.so\n"
           "called_from_lib:libjsvml.so\n";
}

// A report ends the run at once, with its stacks.
const char* __tsan_default_options(void) { return "halt_on_error=1:second_deadlock_stack=1"; }

// The JVM halts (System.exit) from its own VM thread while the Java threads wait for it in ways the
// sanitizer cannot see, and the C library's exit would then run the libraries' static destructors
// there: every one of them would be reported as racing the threads' last calls. The process ends as
// an app's process does, without them (a report has ended the run by then, or its warning fails it).
static void JNICALL Halt(jint code) {
    fflush(NULL);
    _exit(code);
}

struct Launch {
    int argc;
    char** argv;
    int status;
};

// JVM options and the class path up to the main class; the index of the main class, argc when none.
static int ParseOptions(int argc, char** argv, JavaVMOption* options, int* count) {
    int i = 1;
    *count = 0;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const char* option = argv[i];
        if (strcmp(option, "-cp") == 0 || strcmp(option, "-classpath") == 0 || strcmp(option, "--class-path") == 0) {
            if (++i == argc) return argc;
            const size_t size = strlen("-Djava.class.path=") + strlen(argv[i]) + 1;
            char* path = malloc(size);
            if (!path) return argc;
            snprintf(path, size, "-Djava.class.path=%s", argv[i]);
            option = path;
        }
        options[(*count)++].optionString = (char*)option;
    }
    options[*count].optionString = "exit";
    options[(*count)++].extraInfo = (void*)Halt;
    return i;
}

static int RunMain(JNIEnv* env, const char* name, int argc, char** argv) {
    char* internal = strdup(name);
    if (!internal) return 1;
    for (char* p = internal; *p; ++p)
        if (*p == '.') *p = '/';
    jclass main = (*env)->FindClass(env, internal);
    free(internal);
    jmethodID entry = main ? (*env)->GetStaticMethodID(env, main, "main", "([Ljava/lang/String;)V") : NULL;
    jclass stringClass = (*env)->FindClass(env, "java/lang/String");
    jobjectArray args = entry && stringClass ? (*env)->NewObjectArray(env, argc, stringClass, NULL) : NULL;
    for (int i = 0; args && i < argc; ++i) {
        jstring arg = (*env)->NewStringUTF(env, argv[i]);
        if (!arg) break;
        (*env)->SetObjectArrayElement(env, args, i, arg);
        (*env)->DeleteLocalRef(env, arg);
    }
    if (args && !(*env)->ExceptionCheck(env)) (*env)->CallStaticVoidMethod(env, main, entry, args);
    if (!(*env)->ExceptionCheck(env) && entry) return 0;
    if ((*env)->ExceptionCheck(env))
        (*env)->ExceptionDescribe(env);
    else
        fprintf(stderr, "qel-tsan-java: no main method in %s\n", name);
    return 1;
}

static void* Launch(void* arg) {
    struct Launch* launch = arg;
    JavaVMOption* options = calloc((size_t)launch->argc + 1, sizeof(JavaVMOption));
    int count = 0;
    const int mainIndex = options ? ParseOptions(launch->argc, launch->argv, options, &count) : launch->argc;
    if (mainIndex >= launch->argc) {
        fprintf(stderr, "usage: qel-tsan-java [JVM options] [-cp PATH] MAIN-CLASS [arguments]\n");
        launch->status = 2;
        return NULL;
    }
    JavaVMInitArgs init;
    init.version = JNI_VERSION_10;
    init.nOptions = count;
    init.options = options;
    init.ignoreUnrecognized = JNI_FALSE;
    JavaVM* vm = NULL;
    JNIEnv* env = NULL;
    if (JNI_CreateJavaVM(&vm, (void**)&env, &init) != JNI_OK) {
        fprintf(stderr, "qel-tsan-java: the JVM could not be created\n");
        launch->status = 1;
        return NULL;
    }
    launch->status = RunMain(env, launch->argv[mainIndex], launch->argc - mainIndex - 1, launch->argv + mainIndex + 1);
    // As `java` does: the main thread leaves, and the JVM ends once its other non-daemon threads have.
    (*vm)->DetachCurrentThread(vm);
    (*vm)->DestroyJavaVM(vm);
    return NULL;
}

int main(int argc, char** argv) {
    // The JVM runs on a thread of its own, as `java` runs it: the process's first thread has a stack
    // the JVM cannot guard. Instrumented frames are larger, hence the room.
    struct Launch launch = {argc, argv, 1};
    pthread_attr_t attr;
    pthread_t thread;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 16u << 20);
    if (pthread_create(&thread, &attr, Launch, &launch) != 0) {
        fprintf(stderr, "qel-tsan-java: no thread for the JVM\n");
        return 1;
    }
    pthread_join(thread, NULL);
    return launch.status;
}
