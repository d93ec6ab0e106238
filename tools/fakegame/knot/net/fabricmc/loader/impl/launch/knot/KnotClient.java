// Stands in for the Fabric loader's client entry: it names itself in the
// log and hands over to the game on the class path, which writes the fake
// game's report. The Quilt stand-in, built into the same jar, hands over
// through it too.
package net.fabricmc.loader.impl.launch.knot;

import java.lang.reflect.InvocationTargetException;

public final class KnotClient {
    private KnotClient() {}

    public static void main(String[] args) throws Throwable {
        handOver(KnotClient.class.getName(), args);
    }

    public static void handOver(String entry, String[] args) throws Throwable {
        System.out.println("fakegame: entry " + entry);
        Class<?> game = Class.forName("net.minecraft.client.main.Main");
        try {
            game.getMethod("main", String[].class).invoke(null, (Object) args);
        } catch (InvocationTargetException e) {
            throw e.getCause();
        }
    }
}
