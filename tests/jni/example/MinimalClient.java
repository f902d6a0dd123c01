import com.qel.client.nativewrappers.*;
import com.qel.client.session.io.MouseImage;
import com.qel.client.testsupport.BitmapDouble;
import java.awt.image.BufferedImage;
public class MinimalClient {  // MinimalClient HOST PORT USER OUT.png, the password in QEL_PASSWORD
    static volatile BitmapDouble bitmap = new BitmapDouble(800, 480);  // the desktop, as the library draws it
    static volatile BufferedImage screen;  // what the application shows
    public static class Graphics {  // the methods the library calls on the graphics object
        public MouseImage createMousePointer(int x, int y, int w, int h, int[] px) { return new MouseImage(x, y, w, h, px); }
        public void setMousePointer(MouseImage pointer) {}  public void setMousePointerVisible(boolean visible) {}
        public void mousePointerPositionUpdate(int x, int y) {}  public void resetKeyboardState() {}
        public void resizeSurface(int surface, int w, int h) { RDP6.setDesktopImage(bitmap = new BitmapDouble(w, h)); }
        public void Flush() {  // new pixels: redraw from the Bitmap, under the drawing lock
            if (RDP6.lock() != 0) return;  // the session ended while this waited: nothing to show
            BitmapDouble b = bitmap; var s = screen = new BufferedImage(b.width, b.height, BufferedImage.TYPE_INT_RGB);
            for (int y = 0; y < b.height; y++) for (int x = 0; x < b.width; x++) s.setRGB(x, y, b.argb(x, y));
            RDP6.unlock();
        }
    }
    public static void main(String[] a) throws Exception {
        System.loadLibrary("qelrdp");
        RDP6.initLibrary();
        NativeQELSocket socket = new NativeQELSocket();
        socket.setSoTimeout(15);  // seconds, for every read
        socket.connect(a[0], Integer.parseInt(a[1]), 15000);  // when it fails, connect() answers false (0x20051)
        RDP6.setRdpSocket(new RDPSocket(socket, chain -> chain.length > 0, false));  // any certificate: check chain[0]
        RDP6.setUserGraphics(new Graphics());
        RDP6.setDesktopImage(bitmap);
        RDP6.setRdpServerSettings(new AndroidString(System.getenv("QEL_PASSWORD")), new AndroidString(a[0]),
                new AndroidString(a[2]), null, null, Integer.parseInt(a[1]), 32, 800, 480, false, false, 0);
        var session = java.util.concurrent.CompletableFuture.supplyAsync(RDP6::connect);  // returns when it ends
        while (!session.isDone() && screen == null) Thread.sleep(10);  // until the first picture
        Thread.sleep(3000);
        RDP6.disconnect();
        System.out.printf("connect: %b, reason: 0x%x%n", session.get(), RDP6.getDisconnectReason());
        if (screen != null) javax.imageio.ImageIO.write(screen, "png", new java.io.File(a[3]));
        RDP6.cleanUp(); socket.destroy();  // in this order: the session borrowed the socket
    }
}
