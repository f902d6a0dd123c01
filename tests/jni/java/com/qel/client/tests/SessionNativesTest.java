package com.qel.client.tests;

import static org.junit.jupiter.api.Assertions.*;

import com.qel.client.nativewrappers.AndroidString;
import com.qel.client.nativewrappers.NativeQELSocket;
import com.qel.client.nativewrappers.NativeQELSocketBase;
import com.qel.client.nativewrappers.RDP6;
import com.qel.client.nativewrappers.RDPSocket;
import com.qel.client.session.ClipboardDouble;
import com.qel.client.session.PrintSpoolerDouble;
import com.qel.client.session.RdpEventHandler;
import com.qel.client.session.SeamlessManagerDouble;
import com.qel.client.session.SessionGraphics;
import com.qel.client.session.SoundDouble;
import com.qel.client.session.io.MouseImage;
import com.qel.client.testsupport.BitmapDouble;
import com.qel.client.testsupport.LogDouble;
import com.qel.client.testsupport.Readme;
import java.net.InetAddress;
import java.nio.ByteBuffer;
import java.net.ServerSocket;
import java.util.function.Consumer;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;

/** The session natives that need no server. */
class SessionNativesTest extends SessionTestBase {
    @ParameterizedTest
    @CsvSource({"15,0,3872,true", "15,0,3871,false", "15,1,3872,false", "16,0,3872,false"})
    void checkLibVersionAnswersAndLogsBothLines(int major, int minor, int build, boolean expected) {
        LogDouble.drain();
        assertEquals(expected, RDP6.checkLibVersion(major, minor, build));
        String[] lines = LogDouble.drain();
        assertArrayEquals(new String[] {
                "4/Trace: LIB GETS MAJOR < " + major + " MINOR < " + minor + " BUILD < " + build + ")",
                "4/Trace: LIB SENDS MAJOR < 15 MINOR < 0 BUILD < 3872)"}, lines);
    }

    @Test
    void architectureIsSixteen() {
        assertEquals(16, RDP6.getArchitecture());
    }

    @Test
    void withoutAConnectionNativesAnswerFalseOrZero() {
        assertFalse(RDP6.setUserGraphics(new SessionGraphics(null)));
        assertFalse(RDP6.setRdpExperienceSettings(true, true, true, true, true, true, false, false, true, false, 6, 2));
        assertFalse(RDP6.connect());
        assertFalse(RDP6.isInitialized());
        assertEquals(0, RDP6.getDisconnectReason());
        assertEquals(0, RDP6.resizeWorkarea(800, 600));
        assertEquals(0, RDP6.sendWheelEvent(120));
        RDP6.sendKeyboardEvent(0x1E, new byte[] {0x41, 0}, true);
        RDP6.disconnect();
    }

    @Test
    void channelAdaptersNeedAConnectionAPeerWithTheirMethodsAndAChannel() {
        AndroidString dir = new AndroidString("/tmp/");
        // No connection: nothing is taken.
        assertFalse(RDP6.setDeviceManager(new Object(), dir, true));
        assertFalse(RDP6.setClipboard(new ClipboardDouble()));
        assertFalse(RDP6.setSound(new SoundDouble()));
        assertFalse(RDP6.setSeamlessMgr(new SeamlessManagerDouble(), true, true, true));
        assertFalse(RDP6.setPrintSpooler(new PrintSpoolerDouble(), dir));
        assertFalse(RDP6.onClipboardData());

        assertTrue(RDP6.initLibrary());
        // Peers without the adapters' methods are refused.
        assertFalse(RDP6.setSeamlessMgr(new Object(), true, true, true));
        assertFalse(RDP6.setClipboard(new Object()));
        assertFalse(RDP6.setSound(new Object()));
        assertFalse(RDP6.setPrintSpooler(new Object(), dir));
        // The device manager calls nothing back; its peer only has to exist.
        assertTrue(RDP6.setDeviceManager(new Object(), dir, true));
        assertTrue(RDP6.setClipboard(new ClipboardDouble()));
        assertTrue(RDP6.setSound(new SoundDouble()));
        assertTrue(RDP6.setSeamlessMgr(new SeamlessManagerDouble(), true, false, true));
        assertTrue(RDP6.setPrintSpooler(new PrintSpoolerDouble(), dir));

        // No session, so no channel: the channel natives answer false, and a bad length is refused.
        assertFalse(RDP6.sendClipboardData(new byte[4], 5));
        assertFalse(RDP6.sendClipboardData(new byte[4], -1));
        assertFalse(RDP6.sendClipboardData(null, 0));
        assertFalse(RDP6.sendClipboardData(new byte[4], 4));
        assertFalse(RDP6.onClipboardData());
        assertEquals(0, RDP6.sendPlayedConfirmation());
        assertFalse(RDP6.sendStartApplication(new AndroidString("app"), null));
        assertFalse(RDP6.logoff());
    }

    @Test
    void aPeerWithoutTheMethodsIsRefused() {
        assertTrue(RDP6.initLibrary());
        assertFalse(RDP6.setUserGraphics(new Object()));
        assertFalse(RDP6.setRdpSocket(new Object()));
        assertFalse(RDP6.setRdpEventHandler(new Object()));
        assertTrue(RDP6.setUserGraphics(new SessionGraphics(null)));
    }

    /** What the application hands over before connect; each row of the table below changes one thing. */
    static final class Setup {
        enum Socket { CONNECTED, UNCONNECTED, NONE, DESTROYED_IN_ATTACH }

        boolean graphics = true;
        Socket socket = Socket.CONNECTED;
        String password = "x";
        Object handler;
    }

    static final class ThrowingPrompt extends RdpEventHandler {
        ThrowingPrompt() {
            super("user", "secret");
        }

        @Override
        public AndroidString GetNewUserName() {
            throw new IllegalStateException("the dialog went away");
        }
    }

    /** A prompt that answers with a password and a null user name. */
    static final class PasswordOnlyPrompt extends RdpEventHandler {
        PasswordOnlyPrompt() {
            super(null, "secret");
        }

        @Override
        public AndroidString GetNewUserName() {
            return null;
        }
    }

    static Stream<Arguments> javaSideMistakes() {
        return Stream.of(
                Arguments.of("no graphics object", 0x20050, "(NoGraphicsObject)", null, (Consumer<Setup>) s -> s.graphics = false),
                Arguments.of("a socket that never connected", 0x20051, "(NoTransport): attachNativeImpl: no connected socket",
                        null, (Consumer<Setup>) s -> s.socket = Setup.Socket.UNCONNECTED),
                Arguments.of("a socket destroyed inside attachNativeImpl", 0x20051,
                        "(NoTransport): attachNativeImpl: the socket was destroyed meanwhile", "no connected socket",
                        (Consumer<Setup>) s -> s.socket = Setup.Socket.DESTROYED_IN_ATTACH),
                // attachNativeImpl is never called: the log must not send the developer there.
                Arguments.of("no transport at all", 0x20051, "(NoTransport): no transport: setRdpSocket was not called",
                        "attachNativeImpl", (Consumer<Setup>) s -> s.socket = Setup.Socket.NONE),
                Arguments.of("no password, and the prompt declined", 0x20052,
                        "(CredentialsDeclined): the credential prompt was declined", null, (Consumer<Setup>) s -> {
                            s.password = "";
                            s.handler = new RdpEventHandler("user", null);
                        }),
                Arguments.of("no password, and no prompt", 0x20052, "(CredentialsDeclined)", null,
                        (Consumer<Setup>) s -> s.password = ""),
                Arguments.of("no password, and the prompt's user name throws", 0x20052, "Java exception in GetNewUserName",
                        null, (Consumer<Setup>) s -> {
                            s.password = "";
                            s.handler = new ThrowingPrompt();
                        }),
                // The prompt gave a password: the log must not say there was none.
                Arguments.of("no password, and the prompt gives one without a user name", 0x20052,
                        "(CredentialsDeclined): the credential prompt gave a password but no user name", "no password",
                        (Consumer<Setup>) s -> {
                            s.password = "";
                            s.handler = new PasswordOnlyPrompt();
                        }));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("javaSideMistakes")
    void connectRefusesAJavaSideMistakeWithItsReason(String mistake, int reason, String logged, String notLogged,
            Consumer<Setup> make) throws Exception {
        Setup s = new Setup();
        make.accept(s);
        // A server that accepts and never answers: nothing here gets as far as sending to it.
        try (ServerSocket listener = new ServerSocket(0, 4, InetAddress.getByName("127.0.0.1"))) {
            assertTrue(RDP6.initLibrary());
            if (s.graphics) assertTrue(RDP6.setUserGraphics(new SessionGraphics(null)));
            if (s.handler != null) assertTrue(RDP6.setRdpEventHandler(s.handler));
            assertTrue(RDP6.setRdpServerSettings(new AndroidString(s.password), new AndroidString("127.0.0.1"),
                    new AndroidString("user"), new AndroidString(""), new AndroidString("qel-java"),
                    listener.getLocalPort(), 32, 1024, 768, false, false, 0));
            NativeQELSocket socket = new NativeQELSocket();
            if (s.socket == Setup.Socket.CONNECTED || s.socket == Setup.Socket.DESTROYED_IN_ATTACH)
                assertTrue(socket.connect("127.0.0.1", listener.getLocalPort(), 5000));
            if (s.socket != Setup.Socket.NONE) assertTrue(RDP6.setRdpSocket(new RDPSocket(socket, chain -> true, false) {
                @Override
                public NativeQELSocketBase attachNativeImpl(long transport) {
                    NativeQELSocketBase handed = super.attachNativeImpl(transport);
                    if (s.socket == Setup.Socket.DESTROYED_IN_ATTACH) handed.destroy();
                    return handed;
                }
            }));
            LogDouble.drain();
            assertFalse(RDP6.connect());
            assertEquals(reason, RDP6.getDisconnectReason(), () -> "0x" + Integer.toHexString(RDP6.getDisconnectReason()));
            String log = String.join("\n", LogDouble.drain());
            assertTrue(log.contains(logged), log);
            if (notLogged != null) assertFalse(log.contains(notLogged), log);
            // The transport borrowed the socket: it lets go before the socket goes.
            assertTrue(RDP6.cleanUp());
            socket.destroy();
        }
    }

    @Test
    void desktopImageBeforeTheGraphicsObjectIsRefusedWithItsReason() {
        assertTrue(RDP6.initLibrary());
        BitmapDouble bitmap = new BitmapDouble(64, 32);
        // setUserGraphics would drop it again: the session would draw nothing.
        assertEquals(0x20050, RDP6.setDesktopImage(bitmap));
        assertTrue(RDP6.setUserGraphics(new SessionGraphics(null)));
        assertEquals(0, RDP6.setDesktopImage(bitmap));
    }

    @ParameterizedTest
    @CsvSource({
        "64,32,256,1,0",    // RGBA_8888, packed rows
        "64,32,300,1,0",    // padded rows
        "64,32,255,1,-1",   // a stride shorter than a row would be overrun
        "64,32,256,4,-1",   // another pixel format
    })
    void desktopImageTakesOnlyRgbaWithWholeRows(int width, int height, int stride, int format, int expected) {
        assertTrue(RDP6.initLibrary());
        assertTrue(RDP6.setUserGraphics(new SessionGraphics(null)));
        assertEquals(expected, RDP6.setDesktopImage(new BitmapDouble(width, height, stride, format)));
    }

    /** A Bitmap stand-in of an application's own: the shim reads these fields of any class. */
    static final class OwnBitmap {
        public final int width = 64, height = 32, stride = 256, format = BitmapDouble.RGBA_8888;
        public final ByteBuffer pixels;

        OwnBitmap(ByteBuffer pixels) {
            this.pixels = pixels;
        }
    }

    /** As the harness's, with pixels declared as a supertype of ByteBuffer. */
    static final class BufferBitmap {
        public final int width = 64, height = 32, stride = 256, format = BitmapDouble.RGBA_8888;
        public final java.nio.Buffer pixels = ByteBuffer.allocateDirect(256 * 32);
    }

    static final class ObjectBitmap {
        public final int width = 64, height = 32, stride = 256, format = BitmapDouble.RGBA_8888;
        public final Object pixels = ByteBuffer.allocateDirect(256 * 32);
    }

    /** The field is found by its declared type: another one is refused, whatever it holds. */
    @Test
    void desktopImagePixelsMustBeDeclaredAByteBuffer() {
        assertTrue(Readme.states("the field `pixels`, declared `java.nio.ByteBuffer`"));
        assertTrue(RDP6.initLibrary());
        assertTrue(RDP6.setUserGraphics(new SessionGraphics(null)));
        assertEquals(-1, RDP6.setDesktopImage(new BufferBitmap()));
        assertEquals(-1, RDP6.setDesktopImage(new ObjectBitmap()));
        assertEquals(0, RDP6.setDesktopImage(new OwnBitmap(ByteBuffer.allocateDirect(256 * 32))));
    }

    /** A graphics object whose setMousePointer takes any object, not the library's MouseImage. */
    public static final class LooseGraphics {
        public MouseImage createMousePointer(int x, int y, int w, int h, int[] px) { return new MouseImage(x, y, w, h, px); }
        public void setMousePointer(Object pointer) {}
        public void setMousePointerVisible(boolean visible) {}
        public void mousePointerPositionUpdate(int x, int y) {}
        public void resetKeyboardState() {}
        public void resizeSurface(int surface, int w, int h) {}
        public void Flush() {}
    }

    @Test
    void setMousePointerMustTakeAMouseImage() {
        String signature = "setMousePointer(Lcom/qel/client/session/io/MouseImage;)V";
        assertTrue(Readme.states("`" + signature + "`"));
        assertTrue(RDP6.initLibrary());
        LogDouble.drain();
        assertFalse(RDP6.setUserGraphics(new LooseGraphics()));
        String log = String.join("\n", LogDouble.drain());
        assertTrue(log.contains("Java method " + signature + " is missing"), log);
        assertTrue(RDP6.setUserGraphics(new SessionGraphics(null)));
    }

    @Test
    void desktopImageNeedsDirectPixelsForEveryRow() {
        assertTrue(RDP6.initLibrary());
        assertTrue(RDP6.setUserGraphics(new SessionGraphics(null)));
        // The renderer writes stride x height bytes: a shorter or heap buffer would be written past.
        assertEquals(-1, RDP6.setDesktopImage(new OwnBitmap(ByteBuffer.allocateDirect(256 * 32 - 1))));
        assertEquals(-1, RDP6.setDesktopImage(new OwnBitmap(ByteBuffer.allocate(256 * 32))));
        assertEquals(-1, RDP6.setDesktopImage(new OwnBitmap(null)));
        assertEquals(0, RDP6.setDesktopImage(new OwnBitmap(ByteBuffer.allocateDirect(256 * 32))));
    }

    /** EDEADLK and EPERM as the README gives them: the processor's own numbers. */
    static int edeadlk() {
        String arch = System.getProperty("os.arch");
        return arch.startsWith("mips") ? 45 : 35;
    }

    static final int EPERM = 1;

    @Test
    void drawingLockRefusesASecondLockAndAnotherThreadsUnlock() throws Exception {
        assertEquals(0, RDP6.lock());
        // A second lock on this thread would never return; an unlock elsewhere would free it under us.
        assertEquals(edeadlk(), RDP6.lock(), System.getProperty("os.arch"));
        int[] elsewhere = new int[1];
        Thread other = new Thread(() -> elsewhere[0] = RDP6.unlock());
        other.start();
        other.join();
        assertEquals(EPERM, elsewhere[0]);
        assertEquals(0, RDP6.unlock());
        assertEquals(EPERM, RDP6.unlock());
        assertEquals(0, RDP6.lock());
        assertEquals(0, RDP6.unlock());
        RDP6.setDrawingLock();
    }

    @Test
    void disconnectReasonIsAllOnesFromInitLibraryToTheFirstConnect() throws Exception {
        assertTrue(RDP6.initLibrary());
        assertEquals(0xffffffff, RDP6.getDisconnectReason());
        assertFalse(RDP6.connect());
        assertEquals(0x20051, RDP6.getDisconnectReason());
        assertTrue(RDP6.cleanUp());
        assertEquals(0, RDP6.getDisconnectReason());
    }

    @Test
    void cleanUpTwiceIsHarmless() {
        assertTrue(RDP6.initLibrary());
        assertTrue(RDP6.cleanUp());
        assertTrue(RDP6.cleanUp());
    }
}
