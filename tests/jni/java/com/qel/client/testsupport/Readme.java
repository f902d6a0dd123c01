package com.qel.client.testsupport;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The README the Java developer reads (-Dqel.readme), with its line breaks and indents taken as
 * single spaces: a test that checks a value or a log line the README states also checks that the
 * README states it, so neither can change alone.
 */
public final class Readme {
    private static String text;

    private Readme() {}

    public static synchronized String text() {
        if (text == null) {
            String path = System.getProperty("qel.readme");
            if (path == null) throw new IllegalStateException("no README given (-Dqel.readme)");
            try {
                text = new String(Files.readAllBytes(Paths.get(path)), StandardCharsets.UTF_8).replaceAll("\\s+", " ");
            } catch (IOException e) {
                throw new UncheckedIOException(e);
            }
        }
        return text;
    }

    /** Whether the README says this, spaces as above. */
    public static boolean states(String words) {
        return text().contains(words.replaceAll("\\s+", " "));
    }

    /** The names in backticks between the first occurrence of from and the next of to. */
    public static List<String> namesBetween(String from, String to) {
        String all = text();
        int start = all.indexOf(from);
        if (start < 0) throw new AssertionError("the README no longer says: " + from);
        start += from.length();
        int end = all.indexOf(to, start);
        if (end < 0) throw new AssertionError("the README no longer says: " + to + " (after " + from + ")");
        List<String> names = new ArrayList<>();
        Matcher m = Pattern.compile("`([^`]+)`").matcher(all.substring(start, end));
        while (m.find()) names.add(m.group(1));
        return names;
    }
}
