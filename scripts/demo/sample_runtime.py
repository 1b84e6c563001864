"""A sample Java runtime of realistic shape for the demo.

Some 330 files in nested folders, from a few bytes (legal notices) to tens of
megabytes (the module image), in the layout of a macOS runtime. Its bin/java
is the end-to-end tests' sample: it writes its argument, working folder,
VQN_BOOTSTRAPPER, VQN_HOME and the byte it read into a record folder.
Contents are pseudo-random but fixed, so every demo serves the same runtime.
"""

import random

from harness.manifest import Runtime
from harness.runtimes import java_script

MIB = 1 << 20  # the shape's unit; sizes are printed in MB, 10^6 bytes
TOOLS = ["jar", "jarsigner", "javac", "javadoc", "javap", "jcmd", "jconsole", "jdb", "jdeps",
         "jfr", "jhsdb", "jinfo", "jlink", "jmap", "jmod", "jpackage", "jps", "jrunscript",
         "jshell", "jstack", "jstat", "jstatd", "keytool", "rmiregistry", "serialver"]
MODULES = ["java.base", "java.compiler", "java.datatransfer", "java.desktop", "java.instrument",
           "java.logging", "java.management", "java.management.rmi", "java.naming",
           "java.net.http", "java.prefs", "java.rmi", "java.scripting", "java.se",
           "java.security.jgss", "java.security.sasl", "java.smartcardio", "java.sql",
           "java.sql.rowset", "java.transaction.xa", "java.xml", "java.xml.crypto",
           "jdk.accessibility", "jdk.attach", "jdk.charsets", "jdk.compiler",
           "jdk.crypto.cryptoki", "jdk.crypto.ec", "jdk.dynalink", "jdk.editpad",
           "jdk.hotspot.agent", "jdk.httpserver", "jdk.incubator.vector", "jdk.internal.ed",
           "jdk.internal.jvmstat", "jdk.internal.le", "jdk.internal.opt",
           "jdk.internal.vm.ci", "jdk.jartool", "jdk.javadoc", "jdk.jcmd", "jdk.jconsole",
           "jdk.jdeps", "jdk.jdi", "jdk.jdwp.agent", "jdk.jfr", "jdk.jlink", "jdk.jpackage",
           "jdk.jshell", "jdk.jsobject", "jdk.jstatd", "jdk.localedata", "jdk.management",
           "jdk.management.agent", "jdk.management.jfr", "jdk.naming.dns", "jdk.naming.rmi",
           "jdk.net", "jdk.nio.mapmode", "jdk.random", "jdk.sctp", "jdk.security.auth",
           "jdk.security.jgss", "jdk.unsupported", "jdk.unsupported.desktop", "jdk.xml.dom",
           "jdk.zipfs"]
LIBRARIES = ["attach", "awt", "awt_lwawt", "dt_socket", "extnet", "fontmanager", "instrument",
             "j2gss", "j2pcsc", "j2pkcs11", "jaas", "java", "jawt", "jdwp", "jimage", "jli",
             "jsig", "jsound", "lcms", "le", "management", "management_agent", "management_ext",
             "mlib_image", "net", "nio", "osx", "osxapp", "osxkrb5", "osxsecurity", "osxui",
             "prefs", "rmi", "saproc", "splashscreen", "syslookup", "verify", "zip"]


def binary(path, size):
    return random.Random(path).randbytes(size)


def text(path, size):
    words = random.Random(path).choices(
        ["runtime", "module", "class", "security", "provider", "license", "the", "of", "and",
         "java", "version", "file", "path", "=", "#", "true", "false", "\n"], k=size // 4 + 1)
    return " ".join(words).encode()[:size]


def demo_runtime(record_dir, scale=1):
    """The runtime; scale > 1 makes the big files bigger and adds small ones."""
    files = {"bin/java": java_script(record_dir)}

    def add(path, size, make=binary):
        files[path] = make(path, size)

    for i, tool in enumerate(TOOLS):
        add("bin/" + tool, 33_000 + 977 * i)
        add(f"man/man1/{tool}.1", 2_000 + 613 * i, text)
    add("lib/modules", 30 * MIB * scale)
    add("lib/server/libjvm.dylib", 14 * MIB * scale)
    add("lib/src.zip", 5 * MIB * scale)
    add("lib/ct.sym", 2 * MIB)
    add("lib/jspawnhelper", 50_000)
    add("lib/jvm.cfg", 29, text)
    add("lib/tzdb.dat", 100_000)
    add("lib/classlist", 60_000, text)
    add("lib/server/classes.jsa", 8 * MIB)
    add("lib/server/Xusage.txt", 1_400, text)
    for i, name in enumerate(LIBRARIES):
        add(f"lib/lib{name}.dylib", 20_000 + (i * 104_729) % 1_400_000)
    for name, size in (("cacerts", 190_000), ("default.policy", 11_000),
                       ("blocked.certs", 2_400), ("public_suffix_list.dat", 230_000)):
        add("lib/security/" + name, size, text)
    add("lib/security/trusted.libraries", 0, text)
    for name, size in (("logging.properties", 2_500), ("net.properties", 5_600),
                       ("sound.properties", 1_200), ("management/management.properties", 14_000),
                       ("management/jmxremote.access", 3_900),
                       ("security/java.security", 60_000),
                       ("security/policy/README.txt", 3_000),
                       ("security/policy/limited/default_US_export.policy", 190),
                       ("security/policy/limited/default_local.policy", 1_200),
                       ("security/policy/limited/exempt_local.policy", 1_100),
                       ("security/policy/unlimited/default_US_export.policy", 190),
                       ("security/policy/unlimited/default_local.policy", 190)):
        add("conf/" + name, size, text)
    for i, module in enumerate(MODULES):
        add(f"legal/{module}/LICENSE", 19_000 if module == "java.base" else 30, text)
        add(f"legal/{module}/ASSEMBLY_EXCEPTION", 1_500 if i == 0 else 27, text)
        add(f"legal/{module}/ADDITIONAL_LICENSE_INFO", 2_000 if i == 0 else 33, text)
    for name in ("jni.h", "jvmti.h", "jawt.h", "jdwpTransport.h", "jvmticmlr.h",
                 "classfile_constants.h", "darwin/jni_md.h", "darwin/jawt_md.h"):
        add("include/" + name, 3_000 + 500 * len(name), text)
    add("release", 1_100, text)
    for i in range(300 * (scale - 1)):
        add(f"lib/extra/pack{i % 13:02d}/part{i % 7}/entry{i:04d}.bin", 4_000 + (i * 7919) % 90_000)
    return Runtime(files)
