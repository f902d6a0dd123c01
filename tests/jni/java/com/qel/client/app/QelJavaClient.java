package com.qel.client.app;

import com.qel.client.nativewrappers.AndroidString;
import com.qel.client.nativewrappers.NativeQELSocket;
import com.qel.client.nativewrappers.RDP6;
import com.qel.client.nativewrappers.RDPSocket;
import com.qel.client.session.ClipboardDouble;
import com.qel.client.session.PlatformHelper;
import com.qel.client.session.RdpEventHandler;
import com.qel.client.session.SeamlessManagerDouble;
import com.qel.client.session.SessionGraphics;
import com.qel.client.session.SoundDouble;
import com.qel.client.testsupport.BitmapDouble;
import com.qel.client.testsupport.NativeLibrary;
import com.qel.client.testsupport.SessionProbe;
import java.awt.image.BufferedImage;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.Locale;
import javax.imageio.ImageIO;

/**
 * Plays the phone application against a real server: a native socket connected through the socket
 * natives, the transport, graphics object, credential prompt and settings handed to the session
 * natives, connect on a thread of its own, keys and mouse moves through the input natives, the
 * Bitmap read under the drawing lock on each Flush, disconnect from this thread. Prints one JSON
 * line like the host driver's and writes the picture as a PNG.
 */
public final class QelJavaClient {
    // options
    String host = "127.0.0.1";
    int port = 3389;
    String security = "tls";
    String user = "qeluser";
    String domain = "";
    String password = System.getenv("QEL_PASSWORD") == null ? "" : System.getenv("QEL_PASSWORD");
    String promptPassword;  // the credential prompt's answer; null declines
    int width = 1024, height = 768, bpp = 32;
    String codecs = "none";
    int connectionType = 0;
    double staySeconds = 2;
    int mouseMoves = 20;
    String keys = "";
    String pngPath;
    int timeoutSec = 15;
    boolean acceptCertificate = true;
    boolean autoFit;
    List<int[]> workAreas = new ArrayList<>();  // {width, height}, applied one per second once active
    boolean application;                        // an application session rather than a desktop one
    List<Integer> workAreaResults = new ArrayList<>();
    boolean forceClose;                         // end with nativeForceCloseSocket instead of disconnect
    boolean keyboardNotificationsOff;           // disableKeyboardNotifications(true) once the session draws
    boolean seamlessManager;                    // a seamless manager handed over (setSeamlessMgr)
    int keyboardNotificationsResult = -1;       // its answer; -1 not asked
    int[] initialWorkArea;
    String clipboardSend;     // a UTF-8 file: the device's clipboard text, offered once the channel is up
    String clipboardReceive;  // written with each text the server's clipboard hands over
    boolean clipboardReoffer; // the device's text is offered again after each text the server hands over
    String clipboardOffered;  // created once the device's text was offered
    String leaveWhen;         // the stay ends early once this file exists
    boolean sound;
    String drivePath;         // shared as the device's drive
    String recordSent;        // the plaintext the client sends, kept (mode 0600: it holds credentials)

    // channels
    final AtomicInteger clipboardServed = new AtomicInteger();
    final AtomicInteger clipboardTexts = new AtomicInteger();
    final List<String> clipboardAsked = new ArrayList<>();  // the formats copyData was asked for, and refusals
    volatile boolean clipboardReady;
    final ClipboardDouble clipboard = new ClipboardDouble() {
        @Override
        public void onHandShake() {
            super.onHandShake();
            clipboardReady = true;
        }

        @Override
        public void copyData(int formatId) {
            super.copyData(formatId);
            clipboardServed.incrementAndGet();
            synchronized (clipboardAsked) {
                clipboardAsked.add(formatId + (lastSent ? "" : " refused"));
            }
        }

        @Override
        public void setData(byte[] data) {
            super.setData(data);
            if (clipboardReceive != null) {
                try {
                    Files.write(Paths.get(clipboardReceive), serverText().getBytes(StandardCharsets.UTF_8));
                } catch (Exception e) {
                    System.err.println("cannot write " + clipboardReceive + ": " + e);
                }
            }
            clipboardTexts.incrementAndGet();
        }
    };
    final SoundDouble player = new SoundDouble() {
        @Override
        public boolean createPCMStream(int rate, int channels) {
            soundStream = rate + "x" + channels;
            return super.createPCMStream(rate, channels);
        }
    };
    volatile String soundStream = "";
    int soundConfirmed;

    // session
    volatile BitmapDouble bitmap;
    final SessionGraphics graphics = new SessionGraphics(this::onFlush);
    long framesDrawn, pixelsRead;
    byte[] frame = new byte[0];

    static long rssKb() {
        try {
            for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
                if (line.startsWith("VmRSS:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        } catch (Exception e) {
            return 0;
        }
        return 0;
    }

    // The process's CPU time (user + system), from /proc.
    static double cpuSeconds() {
        try {
            String stat = new String(Files.readAllBytes(Paths.get("/proc/self/stat")), "US-ASCII");
            String[] f = stat.substring(stat.lastIndexOf(')') + 2).split(" ");
            return (Long.parseLong(f[11]) + Long.parseLong(f[12])) / 100.0;  // clock ticks of 10 ms
        } catch (Exception e) {
            return 0;
        }
    }

    // The application redraws: it reads the Bitmap under the drawing lock.
    void onFlush() {
        BitmapDouble b = bitmap;
        if (b == null) return;
        RDP6.lock();
        try {
            int size = b.stride * b.height;
            if (frame.length != size) frame = new byte[size];
            b.pixels.position(0);
            b.pixels.get(frame, 0, size);
            framesDrawn++;
            pixelsRead += (long) b.width * b.height;
        } finally {
            RDP6.unlock();
        }
    }

    void parse(String[] args) {
        for (int i = 0; i < args.length; i++) {
            String a = args[i];
            String v = i + 1 < args.length ? args[i + 1] : "";
            switch (a) {
                case "--host": host = v; i++; break;
                case "--port": port = Integer.parseInt(v); i++; break;
                case "--security": security = v; i++; break;
                case "--user": user = v; i++; break;
                case "--domain": domain = v; i++; break;
                case "--prompt-password": promptPassword = v; i++; break;
                case "--size": width = Integer.parseInt(v.split("x")[0]); height = Integer.parseInt(v.split("x")[1]); i++; break;
                case "--bpp": bpp = Integer.parseInt(v); i++; break;
                case "--codecs": codecs = v; i++; break;
                case "--connection-type": connectionType = v.equals("lan") ? 6 : Integer.parseInt(v); i++; break;
                case "--stay": staySeconds = Double.parseDouble(v); i++; break;
                case "--mouse-moves": mouseMoves = Integer.parseInt(v); i++; break;
                case "--keys": keys = v; i++; break;
                case "--png": pngPath = v; i++; break;
                case "--timeout": timeoutSec = Integer.parseInt(v); i++; break;
                case "--refuse-certificate": acceptCertificate = false; break;
                case "--auto-fit": autoFit = true; break;
                case "--work-area": workAreas.add(new int[] {Integer.parseInt(v.split("x")[0]), Integer.parseInt(v.split("x")[1])}); i++; break;
                case "--force-close": forceClose = true; break;
                case "--keyboard-notifications-off": keyboardNotificationsOff = true; break;
                case "--seamless-manager": seamlessManager = true; break;
                case "--application": application = true; break;
                case "--clipboard-send": clipboardSend = v; i++; break;
                case "--clipboard-receive": clipboardReceive = v; i++; break;
                case "--clipboard-reoffer": clipboardReoffer = true; break;
                case "--clipboard-offered": clipboardOffered = v; i++; break;
                case "--leave-when": leaveWhen = v; i++; break;
                case "--sound": sound = true; break;
                case "--drive": drivePath = v; i++; break;
                case "--record-sent": recordSent = v; i++; break;
                case "--accept-certificate": acceptCertificate = true; break;
                case "--initial-work-area": initialWorkArea = new int[] {Integer.parseInt(v.split("x")[0]), Integer.parseInt(v.split("x")[1])}; i++; break;
                default: throw new IllegalArgumentException("unknown option " + a);
            }
        }
    }

    static String hex(int v) {
        return String.format(Locale.ROOT, "\"0x%08x\"", v);
    }

    static String securityName(int p) {
        switch (p) {
            case 0: return "rdp-none";
            case 1: return "rdp-40";
            case 2: return "rdp-56";
            case 3: return "rdp-128";
            case 4: return "rdp-fips";
            case 16: return "tls";
            case 32: return "nla";
            default: return "unknown";
        }
    }

    static String codecList(int bits) {
        String[] names = {"bitmap", "bitmap32", "nsc", "rfx"};
        StringBuilder out = new StringBuilder("[");
        for (int i = 0; i < names.length; i++) {
            if ((bits & (1 << i)) == 0) continue;
            if (out.length() > 1) out.append(',');
            out.append('"').append(names[i]).append('"');
        }
        return out.append(']').toString();
    }

    void writePng() throws Exception {
        BitmapDouble b = bitmap;
        BufferedImage image = new BufferedImage(b.width, b.height, BufferedImage.TYPE_INT_RGB);
        RDP6.lock();
        try {
            for (int y = 0; y < b.height; y++)
                for (int x = 0; x < b.width; x++) image.setRGB(x, y, b.argb(x, y) & 0xFFFFFF);
        } finally {
            RDP6.unlock();
        }
        ImageIO.write(image, "png", new File(pngPath));
    }

    int run() throws Exception {
        long start = System.nanoTime();
        // The recording comes from a probe of the library's test build (the same engine objects).
        if (recordSent != null) System.setProperty("qel.lib", "qeljnitest");
        NativeLibrary.load();
        RDP6.setPlatformHelper(new PlatformHelper());
        RDP6.initLibrary();

        NativeQELSocket socket = new NativeQELSocket();
        socket.setSoTimeout(timeoutSec);
        socket.setTcpNoDelay(true);
        if (!socket.connect(host, port, timeoutSec * 1000)) {
            System.out.println("{\"status\":\"tcp_failed\",\"ok\":false}");
            return 1;
        }
        RDPSocket transport = new RDPSocket(socket, chain -> acceptCertificate, false) {
            @Override
            public boolean reconnect(String h, int p) {
                NativeQELSocket fresh = new NativeQELSocket();
                fresh.setSoTimeout(timeoutSec);
                if (!fresh.connect(h, p, timeoutSec * 1000)) return false;
                return super.reconnectWith(fresh);
            }
        };
        RDP6.setRdpSocket(transport);
        if (recordSent != null && !SessionProbe.recordSent(recordSent)) {
            System.err.println("cannot record into " + recordSent);
            return 1;
        }
        RDP6.setUserGraphics(graphics);
        bitmap = new BitmapDouble(width, height);
        RDP6.setDesktopImage(bitmap);
        RdpEventHandler prompt = new RdpEventHandler(user, promptPassword);
        RDP6.setRdpEventHandler(prompt);
        // Codec mode 2 asks for 32 bits per pixel; the server settings come after it and set the depth.
        RDP6.setRdpExperienceSettings(false, false, false, false, false, false, false, false, false, autoFit,
                connectionType, codecs.equals("rfx") ? 2 : codecs.equals("nsc") ? 1 : 0);
        RDP6.setRdpServerSettings(new AndroidString(password), new AndroidString(host), new AndroidString(user),
                new AndroidString(domain), new AndroidString("qel-java"), port, bpp, width, height,
                security.equals("nla"), false, 0);
        // Audio mode 0 plays on the device, 1 has none.
        RDP6.setGeneralRdpSettings(null, null, null, null, !application, null, null, false, sound ? 0 : 1, 0);
        if (clipboardSend != null || clipboardReceive != null) {
            if (clipboardSend != null) clipboard.setDeviceText(Files.readString(Paths.get(clipboardSend)));
            RDP6.setClipboard(clipboard);
        }
        if (sound) RDP6.setSound(player);
        if (seamlessManager) RDP6.setSeamlessMgr(new SeamlessManagerDouble(), true, true, true);
        if (drivePath != null) RDP6.setDeviceManager(new Object(), new AndroidString(drivePath), true);
        if (initialWorkArea != null) RDP6.setWorkAreaSettings(initialWorkArea[0], initialWorkArea[1]);

        final boolean[] result = new boolean[1];
        final long[] returnedAt = new long[1];
        Thread session = new Thread(() -> {
            RDP6.setEnvironment();
            result[0] = RDP6.connect();
            returnedAt[0] = System.nanoTime();
        }, "rdp-session");
        session.start();

        long activeAt = -1, rssActive = 0, rssWarm = 0, rssLast = 0, disconnectAt = -1;
        double cpuActive = 0, cpuLast = 0;
        long deadline = System.nanoTime() + (long) ((4 * timeoutSec + 30) * 1e9);
        while (session.isAlive() && activeAt < 0 && System.nanoTime() < deadline) {
            if (RDP6.isInitialized()) activeAt = System.nanoTime();
            else Thread.sleep(10);
        }
        if (activeAt >= 0) {
            rssActive = rssKb();
            cpuActive = cpuSeconds();
            // Input sent before the session draws is dropped by some servers, and a full session may
            // take seconds to start drawing: the input and the stay wait for the first drawn update.
            long readyBy = activeAt + (long) (timeoutSec * 1e9);
            while (graphics.flushes.get() == 0 && session.isAlive() && System.nanoTime() < readyBy) Thread.sleep(10);
            if (keyboardNotificationsOff) keyboardNotificationsResult = RDP6.disableKeyboardNotifications(true);
            for (char c : keys.toCharArray()) {
                byte[] unit = {(byte) c, (byte) (c >> 8)};
                RDP6.sendKeyboardEvent(0, unit, true);
                RDP6.sendKeyboardEvent(0, unit, false);
            }
            long stayNs = (long) (staySeconds * 1e9);
            long leaveAt = System.nanoTime() + stayNs;
            int sent = 0, areaIndex = 0;
            boolean offered = false;
            int textsOffered = 0;
            long nextArea = System.nanoTime() + 1_000_000_000L;
            while (System.nanoTime() < leaveAt && session.isAlive()) {
                long elapsed = stayNs - (leaveAt - System.nanoTime());
                int due = (int) Math.min(mouseMoves, (long) mouseMoves * elapsed / Math.max(1, stayNs) + 1);
                for (; sent < due; sent++) RDP6.sendMouseEvent((sent * 13) % width, (sent * 7) % height, 0, false);
                if (areaIndex < workAreas.size() && System.nanoTime() >= nextArea) {
                    int[] area = workAreas.get(areaIndex++);
                    workAreaResults.add(RDP6.resizeWorkarea(area[0], area[1]));
                    nextArea = System.nanoTime() + 1_000_000_000L;
                }
                if (rssWarm == 0 && elapsed >= stayNs / 4) rssWarm = rssKb();
                // The device's clipboard changes once the channel is up.
                if (clipboardSend != null && clipboardReady && !offered) {
                    offered = RDP6.onClipboardData();
                    if (offered && clipboardOffered != null) new File(clipboardOffered).createNewFile();
                }
                // The user copies on the device again once the session's text arrived.
                int texts = clipboardTexts.get();
                if (clipboardReoffer && offered && texts > textsOffered && RDP6.onClipboardData()) textsOffered = texts;
                // The PCM stream reports what it played.
                while (RDP6.sendPlayedConfirmation() > 0) soundConfirmed++;
                if (leaveWhen != null && new File(leaveWhen).exists()) break;
                Thread.sleep(10);
            }
            rssLast = rssKb();
            cpuLast = cpuSeconds();
            disconnectAt = System.nanoTime();
            if (forceClose) transport.forceClose();
            else RDP6.disconnect();
        }
        session.join(forceClose ? 10000 : 5000);
        if (session.isAlive()) {
            transport.forceClose();  // the server did not end the session: close it
            session.join(10000);
        }
        long rssEnd = rssKb();
        if (pngPath != null) writePng();
        int error = RDP6.getDisconnectReason();
        boolean ok = result[0] && error == 0;
        String json = "{\"status\":\"" + (activeAt >= 0 ? "active" : "none") + "\""
                + ",\"ok\":" + ok
                + ",\"error_info\":" + hex(error)
                + ",\"credssp_error\":" + hex(RDP6.getCredSSPErrorCode())
                + ",\"credential_prompts\":" + prompt.requests.get()
                + ",\"security\":\"" + securityName(RDP6.getSecurityProtocol()) + "\""
                + ",\"desktop\":\"" + RDP6.getDesktopWidth() + "x" + RDP6.getDesktopHeight() + "\""
                + ",\"bpp\":" + RDP6.getColorDepth()
                + ",\"codecs\":" + codecList(RDP6.getCodec())
                + ",\"updates_drawn\":" + graphics.flushes.get()
                + ",\"failed_updates\":" + RDP6.getFailedUpdateCount()
                + ",\"frames_read\":" + framesDrawn
                + ",\"mpixels_read\":" + String.format(Locale.ROOT, "%.3f", pixelsRead / 1e6)
                + ",\"certificate_checks\":" + transport.verifications
                + ",\"certificate_chain_length\":" + transport.lastChainLength
                + ",\"connect_to_active_ms\":" + (activeAt < 0 ? -1 : (activeAt - start) / 1_000_000)
                + ",\"end_after_disconnect_ms\":" + (disconnectAt < 0 || returnedAt[0] == 0 ? -1 : (returnedAt[0] - disconnectAt) / 1_000_000)
                + ",\"wall_seconds\":" + String.format(Locale.ROOT, "%.3f", (System.nanoTime() - start) / 1e9)
                + ",\"cpu_seconds\":" + String.format(Locale.ROOT, "%.2f", cpuSeconds())
                + ",\"cpu_seconds_stay\":" + String.format(Locale.ROOT, "%.2f", cpuLast - cpuActive)
                + ",\"work_area_results\":" + workAreaResults.toString().replace(" ", "")
                + ",\"keyboard_notifications_result\":" + keyboardNotificationsResult
                + ",\"clipboard_ready\":" + clipboardReady
                + ",\"clipboard_served\":" + clipboardServed.get()
                + ",\"clipboard_texts\":" + clipboardTexts.get()
                + ",\"clipboard_asked\":\"" + String.join(";", clipboardAsked) + "\""
                + ",\"sound_stream\":\"" + soundStream + "\""
                + ",\"sound_bytes_played\":" + player.playedBytes
                + ",\"sound_confirmed\":" + soundConfirmed
                + ",\"rss_kb_active\":" + rssActive
                + ",\"rss_kb_warm\":" + rssWarm
                + ",\"rss_kb_last\":" + rssLast
                + ",\"rss_kb_end\":" + rssEnd
                + ",\"png\":\"" + (pngPath == null ? "" : pngPath) + "\"}";
        RDP6.cleanUp();
        transport.destroySocket();  // the socket it hands over now: the first, or a reconnect's
        System.out.println(json);
        return ok ? 0 : 1;
    }

    public static void main(String[] args) throws Exception {
        QelJavaClient client = new QelJavaClient();
        client.parse(args);
        System.exit(client.run());
    }
}
