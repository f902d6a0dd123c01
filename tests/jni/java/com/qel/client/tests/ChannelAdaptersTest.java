package com.qel.client.tests;

import static org.junit.jupiter.api.Assertions.*;

import com.qel.client.nativewrappers.AndroidString;
import com.qel.client.nativewrappers.RDP6;
import com.qel.client.session.ClipboardDouble;
import com.qel.client.session.PrintSpoolerDouble;
import com.qel.client.session.SeamlessManagerDouble;
import com.qel.client.session.SoundDouble;
import com.qel.client.testsupport.LogDouble;
import com.qel.client.testsupport.NativeLibrary;
import com.qel.client.testsupport.Readme;
import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The channel adapters between their Java peers (handed over through the RDP6 natives) and their
 * channels. Runs against the test build of the library (-Dqel.lib=qeljnitest), whose probe natives
 * join the adapters to a channel over a recording connection and make the engine's calls.
 */
class ChannelAdaptersTest {
    static native boolean wire(int channel);
    static native void unwire();
    static native int deliver(byte[] message);
    static native byte[][] sent();
    static native int startFlags(int flags);
    static native int startUrl(AndroidString url);
    static native int[] defaultPrinter();
    static native int[] printJob(byte[][] documents);
    static native String spoolPath();
    static native String deviceManager();
    static native boolean activeSeamlessSession();

    @BeforeAll
    static void load() {
        NativeLibrary.load();
    }

    @BeforeEach
    void connection() {
        assertTrue(RDP6.initLibrary());
    }

    @AfterEach
    void cleanUp() {
        unwire();
        assertTrue(RDP6.cleanUp());
    }

    private static byte[] bytes(int... values) {
        byte[] b = new byte[values.length];
        for (int i = 0; i < values.length; ++i) b[i] = (byte) values[i];
        return b;
    }

    private static byte[] concat(byte[]... parts) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (byte[] p : parts) out.writeBytes(p);
        return out.toByteArray();
    }

    // ---- clipboard ----

    private static byte[] clip(int type, int flags, byte[] body) {
        int n = body.length;
        return concat(bytes(type, 0, flags, 0, n, n >> 8, n >> 16, 0), body);
    }

    private static byte[] shortNames(int... ids) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (int id : ids) {
            byte[] entry = new byte[36];
            entry[0] = (byte) id;
            out.writeBytes(entry);
        }
        return out.toByteArray();
    }

    @Test
    void clipboardTextBothWaysThroughTheAdapter() {
        ClipboardDouble clipboard = new ClipboardDouble();
        assertTrue(RDP6.setClipboard(clipboard));
        assertTrue(wire(0));
        assertEquals(1, deliver(clip(1, 0, new byte[0])));
        assertEquals(List.of("onHandShake"), clipboard.log.drain());
        sent();

        // The device's clipboard changed: the four text formats are announced.
        assertTrue(RDP6.onClipboardData());
        assertArrayEquals(new byte[][] {clip(2, 4, shortNames(13, 16, 1, 7))}, sent());

        // Server to device: Unicode text is chosen, asked for and handed over as its bytes.
        assertEquals(1, deliver(clip(2, 4, shortNames(1, 7, 13))));
        assertArrayEquals(new byte[][] {clip(3, 1, new byte[0]), clip(4, 0, bytes(13, 0, 0, 0))}, sent());
        String text = "héllo, wörld € ✓";
        assertEquals(1, deliver(clip(5, 1, ClipboardDouble.encode(text, 13))));
        assertEquals(List.of("setDataType 13", "setData " + text), clipboard.log.drain());
        assertEquals(text, clipboard.serverText());

        // Device to server: the format asked for, answered by Java through sendClipboardData.
        clipboard.setDeviceText("from the phone");
        for (int format : new int[] {13, 1}) {
            assertEquals(1, deliver(clip(4, 0, bytes(format, 0, 0, 0))));
            assertEquals(List.of("copyData " + format), clipboard.log.drain());
            assertArrayEquals(new byte[][] {clip(5, 1, ClipboardDouble.encode("from the phone", format))}, sent());
        }
        // A length past the array is refused and nothing is sent.
        assertFalse(RDP6.sendClipboardData(new byte[4], 5));
        assertEquals(0, sent().length);

        // Once the channel is gone the adapter sends nothing.
        unwire();
        assertFalse(RDP6.onClipboardData());
        assertFalse(RDP6.sendClipboardData(new byte[4], 4));
    }

    /**
     * xrdp asks for the clipboard on every paste: each paste is answered with the whole text, which
     * Java makes once (copyData comes once); a copyData that throws was taken as answered and the
     * paste waited for nothing: it is answered with a failure, and the next paste goes on.
     */
    @Test
    void everyPasteIsAnsweredAndACopyDataThatThrowsWithAFailure() {
        AtomicBoolean refuse = new AtomicBoolean(true);
        ClipboardDouble clipboard = new ClipboardDouble() {
            @Override
            public void copyData(int formatId) {
                if (refuse.get()) {
                    log.add("copyData threw");
                    throw new IllegalStateException("no clipboard yet");
                }
                super.copyData(formatId);
            }
        };
        assertTrue(RDP6.setClipboard(clipboard));
        assertTrue(wire(0));
        assertEquals(1, deliver(clip(1, 0, new byte[0])));
        StringBuilder text = new StringBuilder();
        while (text.length() < 40000) text.append("Grüße, 漢字 ").append(text.length()).append('\n');
        clipboard.setDeviceText(text.toString());
        assertTrue(RDP6.onClipboardData());
        sent();
        clipboard.log.drain();

        assertEquals(1, deliver(clip(4, 0, bytes(13, 0, 0, 0))));
        assertArrayEquals(new byte[][] {clip(5, 2, new byte[0])}, sent());
        refuse.set(false);
        byte[] answer = clip(5, 1, ClipboardDouble.encode(text.toString(), 13));
        for (int paste = 0; paste < 12; ++paste) {
            assertEquals(1, deliver(clip(4, 0, bytes(13, 0, 0, 0))));
            assertArrayEquals(new byte[][] {answer}, sent(), "paste " + paste);
        }
        assertEquals(List.of("copyData threw", "copyData 13"), clipboard.log.drain());
    }

    // ---- sound ----

    private static byte[] snd(int type, byte[] body) {
        return concat(bytes(type, 0, body.length, body.length >> 8), body);
    }

    /** A formats message offering 16-bit PCM stereo at the rate. */
    private static byte[] formats(int rate) {
        int avg = rate * 4;
        return snd(7, bytes(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 6, 0, 0, 1, 0, 2, 0, rate, rate >> 8,
                rate >> 16, 0, avg, avg >> 8, avg >> 16, 0, 4, 0, 16, 0, 0, 0));
    }

    /** A formats message offering stereo A-law at the rate. */
    private static byte[] alawFormats(int rate) {
        int avg = rate * 2;
        return snd(7, bytes(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 6, 0, 0, 6, 0, 2, 0, rate, rate >> 8,
                rate >> 16, 0, avg, avg >> 8, avg >> 16, 0, 2, 0, 8, 0, 0, 0));
    }

    private static void wave(int block, int length) {
        assertEquals(1, deliver(snd(2, bytes(block, 0, 0, 0, block, 0, 0, 0, 1, 2, 3, 4))));
        byte[] data = new byte[length];
        Arrays.fill(data, (byte) 7);
        assertEquals(1, deliver(data));
    }

    /** A sound double on the wired channel, whose stream the formats opened at 22050 Hz stereo. */
    private static SoundDouble streamOpenedBy(byte[] formats) {
        SoundDouble sound = new SoundDouble();
        assertTrue(RDP6.setSound(sound));
        assertTrue(wire(1));
        assertEquals(1, deliver(formats));
        assertEquals(List.of("createPCMStream 22050 2"), sound.log.drain());
        return sound;
    }

    @Test
    void soundOpensTheStreamPlaysThroughJavaAndConfirmsWhatJavaPlayed() {
        SoundDouble sound = streamOpenedBy(formats(22050));
        assertEquals(7, sent()[0][0], "the client's formats answer the server's");
        assertEquals(0, RDP6.sendPlayedConfirmation(), "nothing played yet");

        wave(1, 400);
        wave(2, 400);
        List<String> calls = sound.log.drain();
        assertEquals(2, calls.stream().filter(c -> c.equals("PlaySample 400")).count(), calls.toString());
        assertEquals(800, sound.playedBytes);
        assertEquals(0, sent().length, "confirmed only when Java reports a sample played");

        assertEquals(1, RDP6.sendPlayedConfirmation());
        assertEquals(1, RDP6.sendPlayedConfirmation());
        assertEquals(0, RDP6.sendPlayedConfirmation());
        byte[][] confirms = sent();
        assertEquals(2, confirms.length);
        for (int i = 0; i < 2; ++i) {
            assertEquals(5, confirms[i][0], "a wave confirmation");
            assertEquals(i + 1, confirms[i][6], "oldest block first");
        }
    }

    /** The confirmed block numbers among the messages sent. */
    private static List<Integer> confirmedBlocks() {
        return Arrays.stream(sent()).filter(m -> m[0] == 5).map(m -> (int) m[6]).toList();
    }

    @Test
    void aBlockAboveFourSecondsNeverReachesJavaYetIsConfirmedInTurn() {
        SoundDouble sound = streamOpenedBy(alawFormats(4410));
        sent();

        // 40,000 A-law bytes at 4410 Hz stereo are 400,000 PCM bytes at 22050 Hz, over 4 seconds:
        // Java is asked for nothing, and with nothing queued before it the block is confirmed at once.
        wave(1, 40000);
        assertEquals(List.of(), sound.log.drain());
        assertEquals(List.of(1), confirmedBlocks());

        // Behind a block Java still plays, it is confirmed right after that one.
        wave(2, 400);
        wave(3, 40000);
        assertEquals(List.of("updateNotificationPeriod 4000", "PlaySample 4000"), sound.log.drain());
        assertEquals(List.of(), confirmedBlocks());
        assertEquals(1, RDP6.sendPlayedConfirmation());
        assertEquals(List.of(2, 3), confirmedBlocks());
        assertEquals(0, RDP6.sendPlayedConfirmation(), "nothing left for Java to confirm");

        // Four seconds exactly still play.
        wave(4, 35280);
        assertEquals(List.of("updateNotificationPeriod 352800", "PlaySample 352800"), sound.log.drain());
        assertEquals(1, RDP6.sendPlayedConfirmation());
        assertEquals(List.of(4), confirmedBlocks());
    }

    @Test
    void withoutAudioOnTheDeviceNoStreamIsOpenedAndNoFailureReported() {
        SoundDouble sound = new SoundDouble();
        assertTrue(RDP6.setSound(sound));
        assertTrue(RDP6.setGeneralRdpSettings(null, null, null, null, true, null, null, false, 1, 0));
        assertTrue(wire(1));
        deliver(formats(22050));
        assertEquals(List.of(), sound.log.drain());
    }

    @Test
    void aStreamJavaCannotOpenIsReportedAsAFailedHandshake() {
        SoundDouble sound = new SoundDouble();
        sound.refuseStream = true;
        assertTrue(RDP6.setSound(sound));
        assertTrue(wire(1));
        deliver(formats(22050));
        assertTrue(sound.log.drain().contains("onHandshakeFailed"));
    }

    // ---- seamless ----

    @ParameterizedTest
    @CsvSource({"1,0x2000", "3,0", "0,0x12000", "2,0x12000", "7,0x12000"})
    void keyboardOptionBecomesStartFlags(int option, String added) {
        SeamlessManagerDouble manager = new SeamlessManagerDouble();
        manager.keyboardOption = option;
        assertTrue(RDP6.setSeamlessMgr(manager, true, false, true));
        assertEquals(0x40 | Integer.decode(added), startFlags(0x40));
        assertEquals(List.of("ShowPrintingNotification"), manager.log.drain());
    }

    @Test
    void aUrlReachesJavaAsUtf16WithItsTerminator() {
        SeamlessManagerDouble manager = new SeamlessManagerDouble();
        assertTrue(RDP6.setSeamlessMgr(manager, true, true, true));
        assertEquals(1, startUrl(new AndroidString("http://é.b")));
        assertEquals(22, manager.lastUrl.length);
        assertArrayEquals(concat("http://é.b".getBytes(StandardCharsets.UTF_16LE), new byte[2]), manager.lastUrl);
    }

    @Test
    void printerNameIsKeptToItsFieldAndTheOptionsChooseTheRecord() {
        SeamlessManagerDouble manager = new SeamlessManagerDouble();
        assertTrue(RDP6.setSeamlessMgr(manager, false, false, false));
        manager.printOption = 0;
        assertEquals(0, defaultPrinter()[0]);
        manager.printOption = 1;
        assertEquals(24, defaultPrinter()[1], "the universal printer's name");
        manager.printOption = 2;
        manager.printerName = new byte[1500];
        Arrays.fill(manager.printerName, (byte) 'p');
        manager.exactMatch = true;
        int[] info = defaultPrinter();
        assertNotEquals(0, info[0]);
        assertEquals(1024, info[1]);
        assertEquals(1, info[2]);
        manager.printerName = null;
        assertEquals(0, defaultPrinter()[0], "no name, no record");
    }

    @Test
    void startApplicationAndLogoffNeedTheSeamlessChannel() {
        assertTrue(RDP6.setSeamlessMgr(new SeamlessManagerDouble(), true, true, true));
        assertFalse(RDP6.sendStartApplication(new AndroidString("notepad"), new AndroidString("")));
        assertFalse(RDP6.logoff());
    }

    /**
     * In a session whose server side of the seamless channel has not started, the keyboard request is
     * kept (2) only for an application that gave a seamless manager, the one way the server's keyboard
     * requests reach it: without one (none given, or refused) the answer is 0, nothing kept, and the log
     * says why.
     */
    @Test
    void theKeyboardRequestIsKeptOnlyForASeamlessManager() {
        String why = "disableKeyboardNotifications: no seamless manager (setSeamlessMgr was not called or refused its "
                + "object): nothing sent or kept";
        assertTrue(Readme.states(why));
        assertTrue(activeSeamlessSession());
        LogDouble.drain();
        assertEquals(0, RDP6.disableKeyboardNotifications(true), "no seamless manager given");
        assertEquals(1, Arrays.stream(LogDouble.drain()).filter(line -> line.endsWith(why)).count());
        assertTrue(RDP6.setSeamlessMgr(new SeamlessManagerDouble(), true, true, true));
        assertEquals(2, RDP6.disableKeyboardNotifications(true), "kept for the server's start");
        assertFalse(RDP6.setSeamlessMgr(new Object(), true, true, true));
        assertEquals(0, RDP6.disableKeyboardNotifications(false), "the manager was refused");
    }

    // ---- printing ----

    @Test
    void aPrintJobsAttributesAndEveryDocumentReachJava(@TempDir Path dir) throws Exception {
        PrintSpoolerDouble spooler = new PrintSpoolerDouble();
        assertTrue(RDP6.setPrintSpooler(spooler, new AndroidString(dir + "/")));
        assertEquals(dir + "/temp.pdf", spoolPath());
        byte[][] job = {
            "[Document]\nName=Q3 report\nColor=2\nHorizontalResolution=600\nOrientation=1\n".getBytes(StandardCharsets.UTF_8),
            "%PDF-first".getBytes(StandardCharsets.UTF_8),
            "%PDF-second".getBytes(StandardCharsets.UTF_8),
        };
        assertArrayEquals(new int[] {1, 1, 1}, printJob(job));
        assertEquals(List.of("doPrintJobStartedMsg", "setPrintJobAttributes Q3 report 600 0 1 0 2", "doPrint", "doPrint"),
                spooler.log.drain());
        assertEquals("%PDF-second", Files.readString(dir.resolve("temp.pdf")), "each document starts the file anew");

        // An unreadable description: no attributes, and the server is told the document failed.
        assertArrayEquals(new int[] {0}, printJob(new byte[][] {"no sections\n".getBytes(StandardCharsets.UTF_8)}));
        assertEquals(List.of("doPrintJobStartedMsg"), spooler.log.drain());
    }

    // The job's name is the server's bytes: it reaches Java as UTF-16, whole outside the basic plane,
    // with U+FFFD for what is not UTF-8 (CheckJNI would abort on such bytes as modified UTF-8).
    @ParameterizedTest
    @CsvSource({
        "4e 6f 74 65 6e 20 f0 9d 84 9e 20 f0 9f 98 80, Noten \uD834\uDD1E \uD83D\uDE00",
        "61 ff 62 c0 af 63, a\uFFFDb\uFFFD\uFFFDc",
        "61 ed a0 80 62 f8 88 80 80 80 63, a\uFFFD\uFFFD\uFFFDb\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDc",
        "61 e2 82 f0 9f 98, a\uFFFD\uFFFD",
    })
    void aJobNameArrivesAsUtf16(String hex, String expected, @TempDir Path dir) throws Exception {
        PrintSpoolerDouble spooler = new PrintSpoolerDouble();
        assertTrue(RDP6.setPrintSpooler(spooler, new AndroidString(dir + "/")));
        ByteArrayOutputStream description = new ByteArrayOutputStream();
        description.write("[Document]\nName=".getBytes(StandardCharsets.UTF_8));
        for (String b : hex.split(" ")) description.write(Integer.parseInt(b, 16));
        description.write("\nColor=1\n".getBytes(StandardCharsets.UTF_8));
        assertArrayEquals(new int[] {1}, printJob(new byte[][] {description.toByteArray()}));
        assertEquals(List.of("doPrintJobStartedMsg", "setPrintJobAttributes " + expected + " 0 0 0 0 1"),
                spooler.log.drain());
    }

    @Test
    void aSpoolDirectoryTooLongIsRefused() {
        assertFalse(RDP6.setPrintSpooler(new PrintSpoolerDouble(), new AndroidString("/" + "d".repeat(2100) + "/")));
    }

    // ---- drive ----

    @Test
    void theConnectionsSettingsHoldTheDeviceManagerAndItsRoot() {
        assertTrue(deviceManager().startsWith("not-held"));
        assertTrue(RDP6.setDeviceManager(new Object(), new AndroidString("/sdcard/qel ü"), true));
        assertEquals("held /sdcard/qel ü", deviceManager());
        assertTrue(RDP6.cleanUp());
        assertTrue(RDP6.initLibrary());
        assertTrue(deviceManager().startsWith("not-held"));
    }
}
