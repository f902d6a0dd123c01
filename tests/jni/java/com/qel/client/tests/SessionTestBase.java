package com.qel.client.tests;

import static org.junit.jupiter.api.Assertions.assertTrue;

import com.qel.client.nativewrappers.RDP6;
import com.qel.client.testsupport.NativeLibrary;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;

/** Tests of the session natives: the library loaded once, and every test's session cleaned up after it. */
abstract class SessionTestBase {
    @BeforeAll
    static void load() {
        NativeLibrary.load();
    }

    @AfterEach
    void cleanUp() {
        assertTrue(RDP6.cleanUp());
    }
}
