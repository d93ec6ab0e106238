// A stand-in for the authentication agent in development builds. It changes
// nothing in the game; it only records the argument java gave it, so that a
// test or the demo can see that the command carried the agent and what it
// pointed the agent at.
package ezu.standin;

import java.lang.instrument.Instrumentation;

public final class Agent {
    public static final String PROPERTY = "ezu.standin.agent.args";

    private Agent() {}

    public static void premain(String args, Instrumentation inst) {
        System.setProperty(PROPERTY, args == null ? "" : args);
    }
}
