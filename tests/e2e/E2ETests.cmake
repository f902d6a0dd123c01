# End-to-end tests (label e2e): the host driver against the loopback RDP servers that
# scripts/peers/install.sh provides. Registered in optimised host builds, as the peer probe is;
# a case exits 77 (skipped) when the servers are not installed. Each case gets its own port range.
if(CMAKE_CROSSCOMPILING OR QEL_SANITIZE OR QEL_FUZZ OR NOT QEL_TESTS)
  return()
endif()

set(qel_e2e_cases
  shadow_tls_sequence
  shadow_rdp_password_withheld
  shadow_nla_wrong_password
  shadow_nla_right_password
  shadow_certificate_pin
  shadow_pattern_ground_truth
  shadow_replay
  shadow_tls_planar_pixels
  shadow_rfx_psnr
  shadow_rfx_1920x1080
  shadow_rfx_frame_acks
  shadow_killed_mid_session
  shadow_ipv6_undecodable_tiles
  shadow_idle_past_timeout
  shadow_half_pdu_then_tls_close
  xrdp_rdp_high
  xrdp_rdp_low
  xrdp_tls_sequence
  xrdp_tls_request_refuses_standard_security
  xrdp_fips_refused
  xrdp_rc4_renewal_low
  xrdp_rc4_renewal_high
  xrdp_odd_width
  xrdp_input_logged
  xrdp_session_ended_by_server
  xrdp_session_32bpp
  xrdp_max_bpp_24
  xrdp_max_bpp_16
  xrdp_max_bpp_15
  xrdp_max_bpp_8
  xrdp_compression
  xrdp_rfx
  xrdp_rfx_frame_acks
  xrdp_rfx_3840x2160
  xrdp_login_screen_8bpp
  xrdp_clipboard_text
  xrdp_clipboard_large
  xrdp_clipboard_pastes
  xrdp_sound_handshake
  shadow_sound_handshake
  xrdp_drive
  closed_port
  server_stops_answering)
# The soak takes minutes: only with -DQEL_E2E_SOAK=ON (label soak).
option(QEL_E2E_SOAK "register the end-to-end soak case" OFF)
if(QEL_E2E_SOAK)
  list(APPEND qel_e2e_cases soak)
endif()
# Registered but disabled, each with the reason (none at present).
set(qel_e2e_cases_disabled)

set(qel_e2e_port 46000)
foreach(case IN LISTS qel_e2e_cases qel_e2e_cases_disabled)
  add_test(NAME e2e_${case}
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/e2e/e2e.sh ${case} $<TARGET_FILE_DIR:qelrdp-connect> ${qel_e2e_port})
  set_tests_properties(e2e_${case} PROPERTIES LABELS e2e TIMEOUT 120 SKIP_RETURN_CODE 77)
  math(EXPR qel_e2e_port "${qel_e2e_port} + 40")
endforeach()
# The same sessions through the Java application and the JNI natives (tests/jni).
if(TARGET qel_jni_classes)
  set(qel_e2e_java_cases
    java_shadow_tls_pixels java_shadow_rfx_psnr java_shadow_nla_prompt java_force_close java_shadow_auto_fit
    java_standard_security_fallback java_standard_security_refused java_xrdp_32bpp java_xrdp_16bpp java_soak
    java_xrdp_clipboard_text java_xrdp_clipboard_pastes java_xrdp_sound_handshake java_xrdp_drive java_readme_example
    java_shadow_keyboard_notifications)
  # Registered but disabled, each with the reason (none at present).
  set(qel_e2e_java_cases_disabled)
  # java_readme_example builds the README's application with javac and runs it, as the README says.
  set(qel_e2e_javac_env QEL_JAVAC=${Java_JAVAC_EXECUTABLE} QEL_JAVA=${Java_JAVA_EXECUTABLE}
    QEL_JAVA_CLASSES=${CMAKE_BINARY_DIR}/tests/jni/classes QEL_LIBRARY_DIR=$<TARGET_FILE_DIR:qelrdp>)
  foreach(case IN LISTS qel_e2e_java_cases qel_e2e_java_cases_disabled)
    add_test(NAME e2e_${case}
      COMMAND bash ${CMAKE_SOURCE_DIR}/tests/e2e/e2e.sh ${case} $<TARGET_FILE_DIR:qelrdp-connect> ${qel_e2e_port})
    set_tests_properties(e2e_${case} PROPERTIES LABELS e2e TIMEOUT 180 SKIP_RETURN_CODE 77
      ENVIRONMENT "QEL_JAVA_CLIENT=${CMAKE_BINARY_DIR}/tests/jni/qel-java-client;QEL_E2E_ARTIFACTS=${CMAKE_BINARY_DIR}/e2e-artifacts;${qel_e2e_javac_env}")
    math(EXPR qel_e2e_port "${qel_e2e_port} + 40")
  endforeach()
  foreach(case IN LISTS qel_e2e_java_cases_disabled)
    set_tests_properties(e2e_${case} PROPERTIES DISABLED TRUE)
  endforeach()
  # started early so its minute overlaps the other tests
  set_tests_properties(e2e_java_soak PROPERTIES COST 5000)
  set_tests_properties(e2e_java_xrdp_clipboard_text e2e_java_xrdp_sound_handshake
    PROPERTIES RESOURCE_LOCK qelclip2_session)
endif()
foreach(case IN LISTS qel_e2e_cases_disabled)
  set_tests_properties(e2e_${case} PROPERTIES DISABLED TRUE)
endforeach()
# Three sessions of 12 pastes each: under a minute alone, more on a loaded machine.
set_tests_properties(e2e_xrdp_clipboard_pastes PROPERTIES TIMEOUT 240)
if(TARGET qel_jni_classes)
  set_tests_properties(e2e_java_xrdp_clipboard_pastes PROPERTIES TIMEOUT 240)
endif()
# Sessions of one user take each other's place: the cases of the clipboard user run one at a time.
set_tests_properties(e2e_xrdp_clipboard_text e2e_xrdp_clipboard_large e2e_xrdp_sound_handshake
  PROPERTIES RESOURCE_LOCK qelclip_session)
if(QEL_E2E_SOAK)
  # started first so its minutes overlap the other tests
  set_tests_properties(e2e_soak PROPERTIES LABELS "e2e;soak" TIMEOUT 600 COST 10000)
endif()
