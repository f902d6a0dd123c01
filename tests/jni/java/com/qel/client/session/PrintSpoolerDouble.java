package com.qel.client.session;

/** The print object of universal printing: records the job's messages. */
public class PrintSpoolerDouble {
    public final CallLog log = new CallLog();

    public void doPrint() { log.add("doPrint"); }
    public void doPrintJobStartedMsg() { log.add("doPrintJobStartedMsg"); }

    public void setPrintJobAttributes(String name, int horizontal, int vertical, int orientation, int paperSize,
            int color) {
        log.add("setPrintJobAttributes " + name + " " + horizontal + " " + vertical + " " + orientation + " "
                + paperSize + " " + color);
    }
}
