package com.qel.client.testsupport;

import java.io.FileInputStream;
import java.io.InputStream;
import java.security.KeyStore;
import java.security.cert.Certificate;
import javax.net.ssl.KeyManagerFactory;
import javax.net.ssl.SSLContext;

/** The test-made certificate (-Dqel.keystore) and a TLS server context that shows it. */
public final class TestTls {
    private TestTls() {}

    public static KeyStore keyStore() throws Exception {
        KeyStore store = KeyStore.getInstance("PKCS12");
        try (InputStream in = new FileInputStream(System.getProperty("qel.keystore"))) {
            store.load(in, "changeit".toCharArray());
        }
        return store;
    }

    public static Certificate certificate() throws Exception {
        return keyStore().getCertificate("qel");
    }

    public static SSLContext serverContext() throws Exception {
        KeyManagerFactory keys = KeyManagerFactory.getInstance(KeyManagerFactory.getDefaultAlgorithm());
        keys.init(keyStore(), "changeit".toCharArray());
        SSLContext context = SSLContext.getInstance("TLS");
        context.init(keys.getKeyManagers(), null, null);
        return context;
    }
}
