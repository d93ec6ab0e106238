// A stand-in for the game, for tests and the demo. It sits where the game's
// main class would be, writes what it was started with into
// "fakegame-report.json" in its working folder (arguments, JVM arguments,
// class path, module path, environment, working folder, the stand-in
// agent's argument), prints the line the launcher watches for, writes one
// line to standard error, and then ends as "fakegame-control.txt" in its
// working folder says:
//   exit 0   end with code 0 (also when there is no control file)
//   exit 1   write a crash report into "crash-reports" and end with code 1
//   run      run until killed
//   ignore term  run until killed, refusing to end on SIGTERM
package net.minecraft.client.main;

import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;

public final class Main {
    private Main() {}

    public static void main(String[] args) throws Exception {
        Path dir = Paths.get(System.getProperty("user.dir"));
        String mode = readMode(dir.resolve("fakegame-control.txt"));

        StringBuilder json = new StringBuilder();
        json.append("{\n");
        json.append("  \"args\": ").append(array(List.of(args))).append(",\n");
        json.append("  \"jvm_args\": ")
            .append(array(ManagementFactory.getRuntimeMXBean().getInputArguments()))
            .append(",\n");
        json.append("  \"class_path\": ").append(string(System.getProperty("java.class.path", "")))
            .append(",\n");
        json.append("  \"module_path\": ").append(string(System.getProperty("jdk.module.path", "")))
            .append(",\n");
        json.append("  \"working_dir\": ").append(string(dir.toString())).append(",\n");
        String agent = System.getProperty("ezu.standin.agent.args");
        json.append("  \"agent_args\": ").append(agent == null ? "null" : string(agent)).append(",\n");
        json.append("  \"env\": {");
        boolean first = true;
        for (Map.Entry<String, String> e : new TreeMap<>(System.getenv()).entrySet()) {
            json.append(first ? "\n    " : ",\n    ");
            json.append(string(e.getKey())).append(": ").append(string(e.getValue()));
            first = false;
        }
        json.append("\n  }\n}\n");
        Path tmp = dir.resolve("fakegame-report.json.tmp");
        Files.write(tmp, json.toString().getBytes(StandardCharsets.UTF_8));
        Files.move(tmp, dir.resolve("fakegame-report.json"), StandardCopyOption.REPLACE_EXISTING,
                   StandardCopyOption.ATOMIC_MOVE);

        System.out.println("Setting user: " + argAfter(args, "--username"));
        // Games print their arguments now and then; the launcher must keep
        // whatever secret they hold out of its own copies of the log.
        System.out.println("fakegame: started with " + String.join(" ", args));
        System.out.flush();
        System.err.println("fakegame: standard error reaches the log");
        System.err.flush();

        switch (mode) {
            case "exit 1": {
                Path reports = dir.resolve("crash-reports");
                Files.createDirectories(reports);
                Files.write(reports.resolve("crash-fakegame-client.txt"),
                            "---- Minecraft Crash Report ----\nfake crash\n"
                                .getBytes(StandardCharsets.UTF_8));
                System.out.println("fakegame: crashing on purpose");
                System.exit(1);
                break;
            }
            case "ignore term":
                // SIGTERM starts the shutdown, which this hook never lets
                // finish: only SIGKILL ends the process.
                Runtime.getRuntime().addShutdownHook(new Thread(() -> {
                    System.out.println("fakegame: SIGTERM ignored");
                    System.out.flush();
                    while (true) {
                        try {
                            Thread.sleep(60_000);
                        } catch (InterruptedException e) {
                            // keep refusing
                        }
                    }
                }));
                System.out.println("fakegame: running until killed, ignoring SIGTERM");
                System.out.flush();
                while (true) Thread.sleep(60_000);
            case "run":
                System.out.println("fakegame: running until killed");
                System.out.flush();
                while (true) Thread.sleep(60_000);
            default:
                System.out.println("fakegame: done");
                System.exit(0);
        }
    }

    private static String readMode(Path control) {
        try {
            for (String line : Files.readAllLines(control, StandardCharsets.UTF_8)) {
                String t = line.trim();
                if (!t.isEmpty()) return t;
            }
        } catch (IOException e) {
            // No control file: a quick, clean end.
        }
        return "exit 0";
    }

    private static String argAfter(String[] args, String flag) {
        for (int i = 0; i + 1 < args.length; i++) {
            if (args[i].equals(flag)) return args[i + 1];
        }
        return "unknown";
    }

    private static String array(List<String> values) {
        StringBuilder b = new StringBuilder("[");
        for (int i = 0; i < values.size(); i++) {
            if (i != 0) b.append(", ");
            b.append(string(values.get(i)));
        }
        return b.append(']').toString();
    }

    private static String string(String s) {
        StringBuilder b = new StringBuilder("\"");
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            switch (c) {
                case '"': b.append("\\\""); break;
                case '\\': b.append("\\\\"); break;
                case '\n': b.append("\\n"); break;
                case '\r': b.append("\\r"); break;
                case '\t': b.append("\\t"); break;
                default:
                    if (c < 0x20) b.append(String.format("\\u%04x", (int) c));
                    else b.append(c);
            }
        }
        return b.append('"').toString();
    }
}
