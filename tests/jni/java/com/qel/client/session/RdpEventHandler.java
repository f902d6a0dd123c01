package com.qel.client.session;

import com.qel.client.nativewrappers.AndroidString;
import java.util.concurrent.atomic.AtomicInteger;

/** The credential prompt: answers with the given user and password, or declines when they are null. */
public class RdpEventHandler {
    public final AtomicInteger requests = new AtomicInteger();
    private final String user, password;

    public RdpEventHandler(String user, String password) {
        this.user = user;
        this.password = password;
    }

    public boolean OnUI_RequestCredentialsUpdate() {
        requests.incrementAndGet();
        return password != null;
    }

    public AndroidString GetNewUserName() { return new AndroidString(user == null ? "" : user); }
    public AndroidString GetNewPassword() { return new AndroidString(password == null ? "" : password); }
}
