// Stands in for the Quilt loader's client entry (see the Fabric one).
package org.quiltmc.loader.impl.launch.knot;

public final class KnotClient {
    private KnotClient() {}

    public static void main(String[] args) throws Throwable {
        net.fabricmc.loader.impl.launch.knot.KnotClient.handOver(KnotClient.class.getName(), args);
    }
}
