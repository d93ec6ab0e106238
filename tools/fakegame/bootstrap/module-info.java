// The stand-in bootstrap launcher of Forge and NeoForge, a named module as
// the real one is: java finds its main class only through the module path.
module cpw.mods.bootstraplauncher {
    exports cpw.mods.bootstraplauncher;
}
