package com.qel.client.session;

/** The PCM stream: records what it was asked to open and play; refuses a stream when told to. */
public class SoundDouble {
    public final CallLog log = new CallLog();
    public volatile boolean refuseStream;
    public volatile int playedBytes;

    public boolean createPCMStream(int rate, int channels) {
        log.add("createPCMStream " + rate + " " + channels);
        return !refuseStream;
    }

    public void destroyPCMStream() { log.add("destroyPCMStream"); }

    public void PlaySample(byte[] data, int offset, int length) {
        if (data == null || offset < 0 || length < 0 || offset + length > data.length) {
            log.add("PlaySample out of bounds");
            return;
        }
        playedBytes += length;
        log.add("PlaySample " + length);
    }

    public void onHandshakeFailed() { log.add("onHandshakeFailed"); }
    public void setVolume(int level) { log.add("setVolume " + level); }
    public void updateNotificationPeriod(int size) { log.add("updateNotificationPeriod " + size); }
}
