// Stands in for the Forge and NeoForge bootstrap launcher: it names itself
// and its module in the log, refuses a jar that stands on both the module
// path and the legacy class path (exit code 3), and hands over to the game
// found on the legacy class path ("legacyClassPath", else the class path),
// which writes the fake game's report.
package cpw.mods.bootstraplauncher;

import java.io.File;
import java.lang.reflect.InvocationTargetException;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

public final class BootstrapLauncher {
    private BootstrapLauncher() {}

    public static void main(String[] args) throws Throwable {
        System.out.println("fakegame: entry " + BootstrapLauncher.class.getName() + " in module "
                           + BootstrapLauncher.class.getModule().getName());
        Set<Path> modules = new HashSet<>(paths(System.getProperty("jdk.module.path", "")));
        String legacy = System.getProperty("legacyClassPath",
                                           System.getProperty("java.class.path", ""));
        List<URL> urls = new ArrayList<>();
        for (Path p : paths(legacy)) {
            if (modules.contains(p)) {
                System.err.println("fakegame: on both the module path and the class path: " + p);
                System.exit(3);
            }
            urls.add(p.toUri().toURL());
        }
        ClassLoader loader = new URLClassLoader(urls.toArray(new URL[0]),
                                                BootstrapLauncher.class.getClassLoader());
        Thread.currentThread().setContextClassLoader(loader);
        Class<?> game = Class.forName("net.minecraft.client.main.Main", true, loader);
        try {
            game.getMethod("main", String[].class).invoke(null, (Object) args);
        } catch (InvocationTargetException e) {
            throw e.getCause();
        }
    }

    private static List<Path> paths(String joined) {
        List<Path> out = new ArrayList<>();
        for (String entry : joined.split(File.pathSeparator)) {
            if (!entry.isEmpty()) out.add(Paths.get(entry).toAbsolutePath().normalize());
        }
        return out;
    }
}
