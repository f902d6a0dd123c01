# The end-to-end cases (sourced by e2e.sh). Each starts its servers, runs the driver and checks
# its report; E2ETests.cmake lists them and which wait for the engine's active session.

password='Passw0rd!'
clock_area=904,648,120,120  # the clock in the bottom-right corner of a 1024x768 desktop

# ---- shadow server ----

case_shadow_tls_sequence() {
  shadow tls
  QEL_PASSWORD=x drive --port "$port" --security tls --accept-certificate
  expect_sequence_done
  expect_field security tls
  [ "$(field certificate_sha256 | wc -c)" -eq 65 ] || fail "no certificate fingerprint"
}

case_shadow_rdp_password_withheld() {
  # Encryption level none: the logon must go out without the password.
  shadow rdp
  QEL_PASSWORD=$password drive --port "$port" --security rdp --record-sent "$run/sent.rec"
  expect_sequence_done
  expect_field security rdp-none
  holds_utf16 "$run/sent.rec" qeluser || fail "the logon was not captured"
  ! holds_utf16 "$run/sent.rec" "$password" || fail "the password was sent in clear"
}

case_shadow_nla_wrong_password() {
  shadow nla
  QEL_PASSWORD=wrong drive --port "$port" --security nla --user testuser --accept-certificate --timeout 5
  expect_exit 1
  expect_not status active
  # The server ends TLS instead of answering: the engine asks for new credentials (which the driver,
  # off a terminal, does not give) and reports the failed logon.
  expect_field error_info 0x0001000f
  expect_field security nla
  [ "$(field credential_prompts)" -gt 0 ] || fail "no new credentials were asked for"
  expect_faster_than 30000
}

case_shadow_nla_right_password() {
  shadow nla
  QEL_PASSWORD=$password drive --port "$port" --security nla --user testuser --accept-certificate \
    --record-sent "$run/sent.rec"
  expect_sequence_done
  expect_field security nla
  # What keeps the logon from being relayed, on the wire: CredSSP 6 with its client nonce, and an
  # AUTHENTICATE that announces its MIC, names its target and binds the TLS channel.
  holds_hex "$run/sent.rec" a003020106 || fail "no TSRequest version 6"
  holds_hex "$run/sent.rec" a5220420 || fail "no client nonce"
  holds_hex "$run/sent.rec" 0600040002000000 || fail "no MsvAvFlags with MIC-present"
  holds_utf16 "$run/sent.rec" "TERMSRV/127.0.0.1" || fail "no MsvAvTargetName"
  holds_hex "$run/sent.rec" 0a001000 || fail "no MsvAvChannelBindings"
  ! holds_hex "$run/sent.rec" 0a00100000000000000000000000000000000000 || fail "channel bindings left empty"
}

case_shadow_certificate_pin() {
  shadow tls
  QEL_PASSWORD=x drive --port "$port" --security tls --pin-sha256 00112233
  expect_exit 1
  expect_field certificate_rejected true
  expect_not status share
  local fingerprint
  fingerprint=$(field certificate_sha256)
  [ -n "$fingerprint" ] || fail "no fingerprint reported"
  QEL_PASSWORD=x drive --port "$port" --security tls --pin-sha256 "$fingerprint"
  expect_field certificate_rejected false
  expect_sequence_done
}

case_shadow_pattern_ground_truth() {
  # The display the server shares shows exactly the pattern, clock aside: the reference every
  # pixel comparison relies on.
  shadow default
  local i
  # xwud may still be drawing on a busy machine: give it a few seconds.
  for ((i = 0; i < 20; i++)); do
    xwd -root -display ":$(cat "$run/xvfb.display")" -out "$run/screen.xwd" || fail "xwd failed"
    "$tools/qelrdp-compare" "$run/screen.xwd" "$run/pattern.png" --ignore "$clock_area" >"$run/compare.json" &&
      return 0
    sleep 0.5
  done
  fail "display differs from the pattern: $(cat "$run/compare.json")"
}

case_shadow_replay() {
  # A recorded session replays through the engine without a network and ends the same way.
  shadow tls
  QEL_PASSWORD=x drive --port "$port" --security tls --accept-certificate --record "$run/session.rec"
  expect_sequence_done
  local live_status live_bytes live_image
  live_status=$(field status)
  live_bytes=$(field bytes_received)
  live_image=$(field image_sha256)
  QEL_PASSWORD=x drive --replay "$run/session.rec" --security tls
  expect_field status "$live_status"
  expect_field bytes_received "$live_bytes"
  expect_field error_info 0x00000000
  expect_field image_sha256 "$live_image"
}

# Pixel cases: a session on the pattern, its PNG against the display once the screen has settled.
shadow_pixels() {  # codecs compare-options...
  local codecs=$1; shift
  shadow default
  QEL_PASSWORD=x drive --port "$port" --security tls --accept-certificate --codecs "$codecs" --stay 3 \
    --png "$run/desktop.png"
  expect_exit 0
  expect_field status active
  expect_field desktop 1024x768
  xwd -root -display ":$(cat "$run/xvfb.display")" -out "$run/screen.xwd" || fail "xwd failed"
  "$tools/qelrdp-compare" "$run/desktop.png" "$run/screen.xwd" --ignore "$clock_area" "$@" >"$run/compare.json" ||
    fail "picture differs: $(cat "$run/compare.json")"
}

case_shadow_tls_planar_pixels() {
  shadow_pixels none
  expect_codec bitmap32
}
case_shadow_rfx_psnr() {
  shadow_pixels rfx --min-psnr 30
  expect_codec rfx
}

case_shadow_rfx_1920x1080() {
  # 1080 is no multiple of 64: the server counts the RemoteFX frame in whole tiles, and keeps
  # RemoteFX only when the client's reassembly limit holds that frame.
  pattern 1920x1080
  QEL_SCREEN=1920x1080 start_peer shadow_on default
  QEL_PASSWORD=x drive --port "$port" --security tls --accept-certificate --codecs rfx --size 1920x1080 --stay 3 \
    --png "$run/desktop.png"
  expect_exit 0
  expect_sequence_done
  expect_field desktop 1920x1080
  expect_codec rfx
  xwd -root -display ":$(cat "$run/xvfb.display")" -out "$run/screen.xwd" || fail "xwd failed"
  "$tools/qelrdp-compare" "$run/desktop.png" "$run/screen.xwd" --ignore 1800,960,120,120 --min-psnr 30 \
    >"$run/compare.json" || fail "picture differs: $(cat "$run/compare.json")"
}

case_shadow_killed_mid_session() {
  shadow default
  local pid
  pid=$(cat "$run"/shadow-default-*.pid)
  (sleep 3; kill -KILL "$pid") &
  QEL_PASSWORD=x drive --port "$port" --security tls --accept-certificate --stay 30
  expect_exit 1
  expect_field error_info 0x00010003
  expect_faster_than 10000
}

case_shadow_ipv6_undecodable_tiles() {
  # The IPv6 loopback by its literal; at 8 bpp the shadow server's tiles do not match their headers:
  # the session goes on and the report counts what did not decode.
  QEL_BIND=::1 shadow default
  QEL_PASSWORD=x drive --host ::1 --port "$port" --security tls --accept-certificate --bpp 8 --stay 1
  expect_sequence_done
  [ "$(field failed_updates)" -gt 0 ] || fail "no failed updates counted"
}

case_shadow_half_pdu_then_tls_close() {
  # A relay passes on half of a PDU of the active session and then ends TLS in order: a broken
  # stream, however clean the close.
  shadow default
  local relay_port i
  relay_port=$(free_port) || fail "no free port"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$run/relay-key.pem" -out "$run/relay-cert.pem" -days 2 \
    -subj /CN=localhost 2>/dev/null || fail "no relay certificate"
  python3 "$here/half_pdu_relay.py" "$relay_port" "$port" "$run/relay-cert.pem" "$run/relay-key.pem" 2 \
    >"$run/relay.log" 2>&1 &
  local relay=$!
  for ((i = 0; i < 50; i++)); do grep -q ready "$run/relay.log" && break; sleep 0.1; done
  QEL_PASSWORD=x drive --port "$relay_port" --security tls --accept-certificate --stay 15
  kill "$relay" 2>/dev/null || true
  wait "$relay" || true
  grep -q "cut a PDU" "$run/relay.log" || fail "the relay cut nothing: $(cat "$run/relay.log")"
  expect_exit 1
  expect_field status active
  expect_field error_info 0x00010003
}

case_shadow_idle_past_timeout() {
  # An active session whose server says nothing for longer than the read time-out stays up.
  shadow default
  local pid
  pid=$(cat "$run"/shadow-default-*.pid)
  (sleep 3; kill -STOP "$pid"; sleep 6; kill -CONT "$pid") &
  QEL_PASSWORD=x drive --port "$port" --security tls --accept-certificate --timeout 2 --stay 8
  wait
  expect_exit 0
  expect_sequence_done
  expect_field timed_out false
}

# ---- xrdp ----

# The logons go to the test user's full session, whose desktop the cases compare; with any other
# account xrdp shows its own login screen (xrdp_login_screen_8bpp covers that one).
xrdp_sequence() {  # layer crypt security-option expected-security
  QEL_XRDP_USER=$session_user QEL_XRDP_PASSWORD=$password xrdp_peer "$1" "$2"
  QEL_PASSWORD=$password drive --port "$port" --security "$3" --user "$session_user" --accept-certificate
  expect_sequence_done
  expect_field security "$4"
}

case_xrdp_rdp_high() { xrdp_sequence rdp high rdp rdp-128; }
case_xrdp_rdp_low() { xrdp_sequence rdp low rdp rdp-40; }
case_xrdp_tls_sequence() { xrdp_sequence tls high tls tls; }

# A server that offers only standard security to a client that asked for TLS: without the user's
# consent nothing goes out under it, whether the server selects it or refuses TLS.
case_xrdp_tls_request_refuses_standard_security() {
  xrdp_peer rdp high
  QEL_PASSWORD=$password drive --port "$port" --security tls --user "$session_user" --accept-certificate \
    --record-sent "$run/sent.rec"
  expect_exit 1
  expect_field error_info 0x00020030
  expect_not status share
  ! holds_utf16 "$run/sent.rec" "$session_user" || fail "a Client Info went out"
}

case_xrdp_fips_refused() {
  xrdp_peer rdp fips
  QEL_PASSWORD=x drive --port "$port" --security rdp
  expect_exit 1
  expect_field error_info 0x00010002
}

# Enough input that the RC4 keys renew (every 4096 packets each way), in the test user's session.
xrdp_renewal() {
  QEL_XRDP_USER=$session_user QEL_XRDP_PASSWORD=$password xrdp_peer rdp "$1"
  QEL_PASSWORD=$password drive --port "$port" --security rdp --user "$session_user" --mouse-moves 5000 --stay 2
  expect_exit 0
  expect_field status active
  [ "$(field mouse_moves_sent)" -gt 4096 ] || fail "$(field mouse_moves_sent) moves went out: too few for the keys to renew"
}
case_xrdp_rc4_renewal_low() { xrdp_renewal low; }
case_xrdp_rc4_renewal_high() { xrdp_renewal high; }

# A full session of the test user, compared with the session's own X display.
xrdp_session() {  # bpp compare-options -- driver-options...
  local bpp=$1; shift
  local compare=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do compare+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  pattern 1024x768
  QEL_XRDP_USER=$session_user QEL_XRDP_PASSWORD=$password QEL_PATTERN=$run/pattern.xwd QEL_XRDP_MAX_BPP=$bpp \
    xrdp_peer tls high
  QEL_PASSWORD=$password drive --port "$port" --security tls --accept-certificate --user "$session_user" --bpp "$bpp" \
    --size 1024x768 --stay 4 --png "$run/desktop.png" "$@"
  expect_exit 0
  expect_field status active
  # The session manager takes the first free display from the run's offset on, which another run
  # may hold: xrdp's log names the one this session got.
  local display home
  display=$(sed -n "s/.*login successful for user $session_user on display \([0-9][0-9]*\).*/\1/p" "$run"/xrdp-*/xrdp.log |
    tail -n 1)
  [ -n "$display" ] || fail "xrdp's log names no session display"
  home=$(getent passwd "$session_user" | cut -d: -f6)
  XAUTHORITY=$home/.Xauthority xwd -root -display ":$display" -out "$run/screen.xwd" || fail "xwd of the session failed"
  "$tools/qelrdp-compare" "$run/desktop.png" "$run/screen.xwd" --ignore "$clock_area" "${compare[@]}" \
    >"$run/compare.json" || fail "picture differs: $(cat "$run/compare.json")"
}

case_xrdp_odd_width() {
  # 1366 is asked for, the session's desktop is 1364 wide: the picture takes the session's size.
  QEL_XRDP_USER=qelwide QEL_XRDP_PASSWORD=$password xrdp_peer tls high
  QEL_PASSWORD=$password drive --port "$port" --security tls --user qelwide --accept-certificate \
    --size 1366x768 --stay 1 --png "$run/desktop.png"
  expect_sequence_done
  expect_field desktop 1364x768
  local ihdr
  ihdr=$(od -An -v -tx1 -j16 -N8 "$run/desktop.png" | tr -d ' \n')
  [ "$((16#${ihdr:0:8}))x$((16#${ihdr:8:8}))" = 1364x768 ] || fail "the PNG is not 1364x768 ($ihdr)"
}

case_xrdp_input_logged() {
  # Typed text and mouse moves reach the session: a window there logs what its X server delivers.
  local home
  QEL_XRDP_INPUT_LOG=1 QEL_XRDP_USER=qelinput QEL_XRDP_PASSWORD=$password xrdp_peer tls high
  home=$(getent passwd qelinput | cut -d: -f6)
  rm -f "$home/input.log"
  QEL_PASSWORD=$password drive --port "$port" --security tls --user qelinput --accept-certificate \
    --keys 'Hello 42' --mouse '100,200 300,400' --stay 1
  expect_sequence_done
  local typed moves
  typed=$(awk '/^Key(Press|Release) event/ { press = ($1 == "KeyPress") }
               press && /XLookupString gives [1-9]/ { s = $0; sub(/^[^"]*"/, "", s); sub(/"$/, "", s); printf "%s", s; press = 0 }
               ' "$home/input.log")
  [ "$typed" = "Hello 42" ] || fail "the session got the text '$typed'"
  moves=$(grep -o 'root:([0-9]*,[0-9]*)' "$home/input.log" | tr '\n' ' ')
  [[ $moves == *"root:(100,200) root:(300,400)"* ]] || fail "the session got the moves $moves"
}

case_xrdp_session_ended_by_server() {
  # The session's only program ends, so xrdp ends the session: not a clean end of the client's.
  QEL_XRDP_USER=qelend QEL_XRDP_PASSWORD=$password xrdp_peer tls high
  (
    for ((i = 0; i < 100; i++)); do
      pid=$(pgrep -u qelend -x xclock | head -n 1) && [ -n "$pid" ] && { sleep 1; kill "$pid"; exit 0; }
      sleep 0.1
    done
  ) &
  QEL_PASSWORD=$password drive --port "$port" --security tls --user qelend --accept-certificate --stay 20
  wait
  expect_exit 1
  expect_field status active
  expect_field error_info 0x00020040
  expect_field error_meaning "ended by the server"
  expect_faster_than 15000
}

case_xrdp_session_32bpp() { xrdp_session 32; }
case_xrdp_max_bpp_24() { xrdp_session 24; }
case_xrdp_max_bpp_16() { xrdp_session 16 --bits 5; }
case_xrdp_max_bpp_15() { xrdp_session 15 --bits 5; }
case_xrdp_max_bpp_8() { xrdp_session 8 --bits 2; }
case_xrdp_compression() { xrdp_session 32 -- --compression on; }
case_xrdp_rfx() {
  # xrdp keeps RemoteFX for clients that announce a LAN connection; any other type (none, WAN,
  # auto-detect...) gets bitmaps and orders.
  xrdp_session 32 --min-psnr 30 -- --codecs rfx --connection-type lan
  expect_codec rfx
}

case_xrdp_rfx_3840x2160() {
  # A whole RemoteFX desktop at 4K is an ordinary update: its drawing stays well within its budget
  # (about 0.28 of it), and the picture is the session's.
  QEL_REVIEW_STAY=4 QEL_REVIEW_CLOCK=120 QEL_REVIEW_CODECS=rfx review_session xrdp
  expect_codec rfx
}

case_xrdp_login_screen_8bpp() {
  # No credentials: xrdp's own login screen, 8 bpp with a palette and orders, its text in glyphs.
  # Nothing on the server side holds that screen's pixels, so it is checked for drawing, not compared.
  QEL_XRDP_MAX_BPP=8 xrdp_peer rdp high
  QEL_PASSWORD=x drive --port "$port" --user "" --security rdp --bpp 8 --stay 2 --png "$run/desktop.png"
  expect_exit 0
  expect_field bpp 8
  expect_field status active
  expect_field error_info 0x00000000
  expect_not updates_drawn 0
}

# ---- faults ----

case_closed_port() {
  port=$(free_port) || fail "no free port"
  QEL_PASSWORD=x drive --port "$port" --timeout 5
  expect_exit 1
  expect_field status tcp_failed
  expect_faster_than 10000
}

case_server_stops_answering() {
  # The server accepts the connection and then never answers: the read time-out ends it.
  shadow default
  local pid
  pid=$(cat "$run"/shadow-default-*.pid)
  kill -STOP "$pid"
  QEL_PASSWORD=x drive --port "$port" --timeout 3
  kill -CONT "$pid"
  expect_exit 1
  expect_field timed_out true
  expect_field status requested
  expect_field error_info 0x00020041
  expect_faster_than 15000
}

# ---- the Java application: the same sessions through the JNI natives, under -Xcheck:jni ----

java_client() {  # runs the cases' drive with the Java application as the driver
  [ -n "${QEL_JAVA_CLIENT:-}" ] && [ -x "$QEL_JAVA_CLIENT" ] || fail "no Java application (QEL_JAVA_CLIENT)"
  local driver=$QEL_JAVA_CLIENT
  drive "$@"
}

java_shadow_pixels() {  # codecs compare-options...
  local codecs=$1; shift
  shadow default
  QEL_PASSWORD=x java_client --port "$port" --security tls --codecs "$codecs" --stay 3 --png "$run/desktop.png"
  expect_exit 0
  expect_sequence_done
  expect_field desktop 1024x768
  expect_field certificate_chain_length 1
  [ "$(field frames_read)" -gt 0 ] || fail "the application never redrew"
  # disconnect from the application's thread ends connect on the session thread promptly
  [ "$(field end_after_disconnect_ms)" -ge 0 ] && [ "$(field end_after_disconnect_ms)" -lt 3000 ] ||
    fail "connect took $(field end_after_disconnect_ms) ms to return after disconnect"
  xwd -root -display ":$(cat "$run/xvfb.display")" -out "$run/screen.xwd" || fail "xwd failed"
  "$tools/qelrdp-compare" "$run/desktop.png" "$run/screen.xwd" --ignore "$clock_area" "$@" >"$run/compare.json" ||
    fail "picture differs: $(cat "$run/compare.json")"
}

case_java_shadow_tls_pixels() {
  java_shadow_pixels none
  expect_codec bitmap32
}
case_java_shadow_rfx_psnr() {
  java_shadow_pixels rfx --min-psnr 30
  expect_codec rfx
}

case_java_readme_example() {
  # The README's minimal application, compiled against the harness classes and run as the README
  # says, draws exactly the pattern. It asks for 800x480 and the server keeps its 1024x768: the
  # picture has that size only when the application follows resizeSurface.
  [ -x "${QEL_JAVAC:-}" ] && [ -d "${QEL_JAVA_CLASSES:-}" ] || fail "no javac or harness classes (QEL_JAVAC, QEL_JAVA_CLASSES)"
  shadow default
  "$QEL_JAVAC" -Xlint:all -Werror -cp "$QEL_JAVA_CLASSES" -d "$run/example" "$root/tests/jni/example/MinimalClient.java" \
    >"$run/javac.log" 2>&1 || fail "the example does not compile: $(cat "$run/javac.log")"
  QEL_PASSWORD=x timeout 60 bash "$root/tests/jni/run-jvm.sh" "$QEL_JAVA" -Xcheck:jni \
    -Djava.library.path="$QEL_LIBRARY_DIR" -cp "$QEL_JAVA_CLASSES:$run/example" \
    MinimalClient 127.0.0.1 "$port" qeluser "$run/desktop.png" >"$run/example.log" 2>&1 ||
    fail "the example failed: $(tail -n 5 "$run/example.log")"
  grep -qx "connect: true, reason: 0x0" "$run/example.log" || fail "the session did not end cleanly: $(tail -n 3 "$run/example.log")"
  "$tools/qelrdp-compare" "$run/desktop.png" "$run/pattern.png" --ignore "$clock_area" >"$run/compare.json" ||
    fail "picture differs from the pattern: $(cat "$run/compare.json")"
}

case_java_shadow_nla_prompt() {
  # A wrong password first: the engine asks the Java event handler, which answers with the right one.
  shadow nla
  QEL_PASSWORD=wrong java_client --port "$port" --security nla --user testuser --prompt-password "$password" --stay 1 \
    --record-sent "$run/sent.rec"
  expect_exit 0
  expect_sequence_done
  expect_field security nla
  [ "$(field credential_prompts)" -ge 1 ] || fail "the event handler was not asked"
  [ "$(stat -c %a "$run/sent.rec")" = 600 ] || fail "the recording of the credentials is not private"
  # Both AUTHENTICATE messages bind the TLS channel of the phone's own transport.
  holds_hex "$run/sent.rec" 0a001000 || fail "no MsvAvChannelBindings"
  ! holds_hex "$run/sent.rec" 0a00100000000000000000000000000000000000 || fail "channel bindings left empty"
}

case_java_force_close() {
  # nativeForceCloseSocket from the application's thread ends the session thread's blocked read.
  shadow default
  QEL_PASSWORD=x java_client --port "$port" --security tls --stay 1 --force-close
  expect_field status active
  [ "$(field end_after_disconnect_ms)" -ge 0 ] && [ "$(field end_after_disconnect_ms)" -lt 3000 ] ||
    fail "connect took $(field end_after_disconnect_ms) ms to return after the forced close"
}

case_java_shadow_keyboard_notifications() {
  # The shadow server joins the seamless channels but never starts its seamless side, and ends the
  # session on a seamless message: for an application with a seamless manager the keyboard request is
  # kept (2) for a start that never comes, and the session goes on.
  shadow default
  QEL_PASSWORD=x java_client --port "$port" --security tls --stay 2 --seamless-manager --keyboard-notifications-off
  expect_exit 0
  expect_sequence_done
  expect_field keyboard_notifications_result 2
}

case_java_shadow_auto_fit() {
  # An application session with auto-fit: the work area grows and shrinks mid-session; what the
  # surface shows inside the final work area is the server's framebuffer.
  shadow default
  QEL_PASSWORD=x java_client --port "$port" --security tls --application --auto-fit --initial-work-area 800x600 \
    --work-area 1024x768 --work-area 900x700 --stay 3 --png "$run/desktop.png"
  expect_exit 0
  expect_sequence_done
  expect_field work_area_results "[1,1]"
  xwd -root -display ":$(cat "$run/xvfb.display")" -out "$run/screen.xwd" || fail "xwd failed"
  "$tools/qelrdp-compare" "$run/desktop.png" "$run/screen.xwd" --ignore "$clock_area" --ignore 900,0,124,768 \
    --ignore 0,700,900,68 >"$run/compare.json" || fail "picture differs: $(cat "$run/compare.json")"
}

case_java_standard_security_fallback() {
  # The server refuses TLS: the engine opens a new connection through the Java side's reconnect
  # and goes on under standard security once the Java verifier accepts it (an empty chain).
  shadow rdp
  QEL_PASSWORD=x java_client --port "$port" --security tls --stay 1
  expect_exit 0
  expect_sequence_done
  expect_field security rdp-none
  expect_field certificate_chain_length 0
}

case_java_standard_security_refused() {
  # Standard security has no certificate: the Java verifier is asked with an empty chain, and its
  # refusal ends the attempt.
  shadow rdp
  QEL_PASSWORD=x java_client --port "$port" --security tls --stay 1 --refuse-certificate
  expect_exit 1
  expect_not status active
  expect_field certificate_chain_length 0
  expect_field error_info 0x00020030
}

java_xrdp_session() {  # bpp compare-options...
  local bpp=$1; shift
  pattern 1024x768
  QEL_XRDP_USER=$session_user QEL_XRDP_PASSWORD=$password QEL_PATTERN=$run/pattern.xwd QEL_XRDP_MAX_BPP=$bpp \
    xrdp_peer tls high
  QEL_PASSWORD=$password java_client --port "$port" --security tls --user "$session_user" --bpp "$bpp" --size 1024x768 \
    --stay 4 --png "$run/desktop.png"
  expect_exit 0
  expect_field status active
  local display home
  display=$(sed -n "s/.*login successful for user $session_user on display \([0-9][0-9]*\).*/\1/p" "$run"/xrdp-*/xrdp.log |
    tail -n 1)
  [ -n "$display" ] || fail "xrdp's log names no session display"
  home=$(getent passwd "$session_user" | cut -d: -f6)
  XAUTHORITY=$home/.Xauthority xwd -root -display ":$display" -out "$run/screen.xwd" || fail "xwd of the session failed"
  "$tools/qelrdp-compare" "$run/desktop.png" "$run/screen.xwd" --ignore "$clock_area" "$@" >"$run/compare.json" ||
    fail "picture differs: $(cat "$run/compare.json")"
}
case_java_xrdp_32bpp() { java_xrdp_session 32; }
case_java_xrdp_16bpp() { java_xrdp_session 16 --bits 5; }

case_java_soak() {
  # Continuous input under -Xcheck:jni (any JNI warning, local-reference overflows included, fails
  # the run): no error, resident memory flat.
  shadow default
  local seconds=${QEL_JAVA_SOAK_SECONDS:-60}
  drive_limit=$((seconds + 60)) QEL_PASSWORD=x java_client --port "$port" --security tls --stay "$seconds" \
    --mouse-moves $((seconds * 100)) --keys "soak"
  expect_exit 0
  expect_sequence_done
  # from a quarter into the stay (buffers made, classes loaded) to its last moment
  local warm last
  warm=$(field rss_kb_warm)
  last=$(field rss_kb_last)
  echo "java soak: ${seconds}s, resident $(field rss_kb_active) kB when active, $warm kB a quarter in," \
    "$last kB at the end of the stay; $(field updates_drawn) updates, $(field frames_read) frames read"
  [ "$last" -le $((warm + warm / 10 + 4096)) ] || fail "memory grew from $warm kB to $last kB"
}

# ---- soak ----

case_soak() {
  # Minutes of a changing desktop and continuous input: no error and resident memory flat.
  shadow default
  local seconds=${QEL_SOAK_SECONDS:-180}
  drive_limit=$((seconds + 60)) QEL_PASSWORD=x drive --port "$port" --security tls --accept-certificate \
    --stay "$seconds" --mouse-moves $((seconds * 100))
  expect_exit 0
  local start end
  start=$(field rss_kb_active)
  end=$(field rss_kb_end)
  echo "soak: resident ${start} kB when active, ${end} kB at the end; $(field updates_drawn) updates"
  [ "$end" -le $((start + start / 5 + 4096)) ] || fail "memory grew from $start kB to $end kB"
}

# ---- drive redirection ----

# A directory shared by the driver, mounted through FUSE by xrdp's channel server in the full
# session of a user of its own (the mount is usable by that user only): a script run as that user
# on the mounted drive makes, copies, renames, deletes, lists, sets times and attributes; every
# change shows in the shared directory and nothing beside it changes.
xrdp_drive_shared() {  # user drive-name driver-options...
  [ -c /dev/fuse ] && command -v fusermount3 >/dev/null ||
    { echo "skipped: no FUSE here (/dev/fuse, fusermount3 from scripts/peers/install.sh)"; exit 77; }
  local user=$1 drive_name=$2 share=$run/share outside=$run/outside home mount before sum i
  shift 2
  mkdir -p "$share" "$outside"
  printf old >"$share/over.txt"
  printf gone >"$share/gone.txt"
  printf ro >"$share/ro.txt"
  printf mode >"$share/mode.txt"
  printf keep >"$outside/keep.txt"
  before=$(find "$outside" -printf '%p %m %s %T@\n' | sort)
  QEL_XRDP_USER=$user QEL_XRDP_PASSWORD=$password xrdp_peer tls high
  home=$(getent passwd "$user" | cut -d: -f6)
  mount=$home/thinclient_drives/$drive_name
  QEL_PASSWORD=$password timeout 120 "$driver" --port "$port" --security tls --accept-certificate --user "$user" \
    --stay 60 --leave-when "$run/leave" --drive "$share" "$@" >"$run/driver.out" 2>"$run/driver.stderr" &
  local driver_pid=$!
  for ((i = 0; i < 200; i++)); do
    runuser -u "$user" -- test -e "$mount/ro.txt" 2>/dev/null && break
    kill -0 "$driver_pid" 2>/dev/null || break
    sleep 0.1
  done
  runuser -u "$user" -- test -e "$mount/ro.txt" || { touch "$run/leave"; wait "$driver_pid"; fail "the drive was not mounted at $mount"; }
  sum=$(runuser -u "$user" -- bash "$here/drive_script.sh" "$mount" 2>"$run/script.stderr") ||
    { touch "$run/leave"; wait "$driver_pid"; fail "the script failed: $(cat "$run/script.stderr")"; }
  touch "$run/leave"
  wait "$driver_pid"
  rc=$?
  json=$(tail -n 1 "$run/driver.out")
  expect_exit 0
  expect_field status active
  [ "$(sha256sum <"$share/dir/big" | cut -d' ' -f1)" = "$sum" ] || fail "the copied file differs in the share"
  [ "$(cat "$share/over.txt")" = new ] || fail "the rename did not replace over.txt"
  [ ! -e "$share/gone.txt" ] && [ ! -e "$share/new.txt" ] && [ ! -e "$share/dir/sub" ] || fail "a deletion did not happen"
  [ "$(date -u -r "$share/over.txt" +%F)" = 2020-01-02 ] || fail "the time was not set"
  [ "$(stat -c %a "$share/ro.txt")" = 444 ] || fail "ro.txt is $(stat -c %a "$share/ro.txt"), not read-only"
  # Other mode bits do not cross the protocol: the file keeps its mode.
  [ "$(stat -c %a "$share/mode.txt")" = 644 ] || fail "mode.txt is $(stat -c %a "$share/mode.txt")"
  [ "$(find "$outside" -printf '%p %m %s %T@\n' | sort)" = "$before" ] || fail "something outside the share changed"
}

case_xrdp_drive() { xrdp_drive_shared qeldrive share --drive-name share; }

# ---- clipboard and sound ----

# The session's X clipboard through xrdp's channel server, set and read with xclip as the session's
# user. A user of its own: another run's sessions of the usual test user must not share this one.
clip_user=qelclip

# Runs a command as the session's user on its display (waits for the session to be up).
session_x() {
  local display="" i home
  for ((i = 0; i < 100; i++)); do
    display=$(sed -n "s/.*login successful for user $clip_user on display \([0-9][0-9]*\).*/\1/p" \
      "$run"/xrdp-*/xrdp.log 2>/dev/null | tail -n 1)
    [ -n "$display" ] && break
    sleep 0.2
  done
  [ -n "$display" ] || { echo "no session display" >&2; return 1; }
  home=$(getent passwd "$clip_user" | cut -d: -f6)
  runuser -u "$clip_user" -- env DISPLAY=":$display" XAUTHORITY="$home/.Xauthority" "$@"
}

# While the driver stays in the session: reads the session's clipboard (what the client offered)
# into $run/pasted, then copies $2 in the session and waits for the driver to write it to
# $run/received; touches $run/leave to end the driver's stay either way.
clipboard_exchange() {  # client-text session-text
  {
    local i
    for ((i = 0; i < 40; i++)); do
      session_x timeout 10 xclip -o -selection clipboard -t UTF8_STRING >"$run/pasted" 2>/dev/null &&
        [ -s "$run/pasted" ] && break
      sleep 0.5
    done
    # xclip stays as the selection's owner: nothing of it may hold this subshell's output open.
    session_x xclip -i -selection clipboard <"$2" >/dev/null 2>&1
    for ((i = 0; i < 60; i++)); do cmp -s "$run/received" "$2" && break; sleep 0.5; done
    touch "$run/leave"
  } &
  local helper=$!
  QEL_PASSWORD=$password drive --port "$port" --security tls --accept-certificate --user "$clip_user" \
    --clipboard-send "$1" --clipboard-receive "$run/received" --stay 45 --leave-when "$run/leave"
  wait "$helper"
  expect_exit 0
  expect_field clipboard_ready true
}

xrdp_clipboard_peer() {
  command -v xclip >/dev/null || { echo "skipped: xclip is missing (scripts/peers/install.sh)"; exit 77; }
  QEL_XRDP_USER=$clip_user QEL_XRDP_PASSWORD=$password xrdp_peer tls high
}

case_xrdp_clipboard_text() {
  # Accents and CJK both ways, byte for byte. (xrdp's channel server keeps only 16 bits of a code
  # point, so text outside the BMP cannot pass it; the client's own conversion of such text is a unit test.)
  xrdp_clipboard_peer
  printf 'Grüße aus Köln, café, naïve; 漢字とかな、カタカナ; ÆØÅ ß' >"$run/client.txt"
  printf 'Ελληνικά, русский текст, 中文文本, señor' >"$run/session.txt"
  clipboard_exchange "$run/client.txt" "$run/session.txt"
  cmp "$run/pasted" "$run/client.txt" || fail "the session pasted other bytes than the client offered"
  cmp "$run/received" "$run/session.txt" || fail "the client received other bytes than the session copied"
  [ "$(field clipboard_served)" -ge 1 ] || fail "no data request was answered"
}

case_xrdp_clipboard_large() {
  # Texts of over a megabyte on the channel, hundreds of chunks each way. The session's text is
  # 1.22 MB of UTF-16 (xrdp refuses X selections above 1 MB of UTF-8). xrdp's channel server hands
  # the X side a pasted text this large through a path that keeps the format's terminating NUL and
  # narrows non-ASCII to its low byte, so the client's text is ASCII and the one trailing NUL is dropped.
  xrdp_clipboard_peer
  local i
  for ((i = 0; i < 30000; i++)); do printf 'plain line %06d of the large client text\n' "$i"; done >"$run/client.txt"
  for ((i = 0; i < 16500; i++)); do printf 'Ελληνικά, русский, 中文, café — %06d\n' "$i"; done >"$run/session.txt"
  clipboard_exchange "$run/client.txt" "$run/session.txt"
  cmp "$run/received" "$run/session.txt" || fail "the client received other bytes than the session copied"
  [ "$(tail -c 1 "$run/pasted" | od -An -tx1 | tr -d ' ')" = 00 ] && truncate -s -1 "$run/pasted"
  cmp "$run/pasted" "$run/client.txt" || fail "the session pasted other bytes than the client offered"
}

# The user pastes the client's text again and again in the session: each read of the X clipboard
# makes xrdp's channel server ask the client for the data (a Format Data Request a paste, nothing
# kept between pastes). Texts of 100 bytes, 2 KiB and 64 KiB of UTF-8 (offered as UTF-16, read back
# as UTF-8), each in a session of its own: every paste is exact and the session ends clean.
paste_count=${QEL_PASTE_COUNT:-12}

# A text of exactly $1 bytes of UTF-8, padded with ASCII: Latin, Greek and CJK up to 1 KB; mostly
# ASCII up to 16 KiB, so that its UTF-16 form is about twice its size; ASCII above, as xrdp's channel
# server hands the X side a text of over about 32 KiB of UTF-16 with non-ASCII narrowed to its low
# byte (and the format's terminating NUL kept).
paste_text() {  # bytes file
  python3 - "$1" "$2" <<'PY'
import sys
size, path = int(sys.argv[1]), sys.argv[2]
if size <= 1024:
    template = "paste %05d: Grüße aus Köln, café; Ελληνικά; 漢字とかな\n"
elif size <= 16384:
    template = "paste %05d: Grüße aus Köln, the same words pasted again and again\n"
else:
    template = "paste %05d: the same plain words pasted again and again\n"
lines, length, i = [], 0, 0
while True:
    line = (template % i).encode()
    if length + len(line) > size:
        break
    lines.append(line)
    length += len(line)
    i += 1
open(path, "wb").write(b"".join(lines) + b"." * (size - length))
PY
}

# One paste of the session's clipboard into $run/pasted: true when it is the text. Sets $status
# (xclip's) and $start.
paste_once() {  # text
  start=$(date +%s%N)
  session_x timeout 10 xclip -o -selection clipboard -t UTF8_STRING >"$run/pasted" 2>"$run/paste.stderr"
  status=$?
  # xrdp's path for a large text keeps the format's terminating NUL
  [ "$(stat -c %s "$run/pasted")" -gt 32768 ] && [ "$(tail -c 1 "$run/pasted" | od -An -tx1 | tr -d ' ')" = 00 ] &&
    truncate -s -1 "$run/pasted"
  cmp -s "$run/pasted" "$1"
}

# Pastes $paste_count times while the client stays (once the offered-file exists, when given),
# stopping at the first that differs; writes a line a paste to the log and touches the leave file.
paste_loop() {  # text leave-file log [offered-file]
  local k i status start
  for ((i = 0; i < 300; i++)); do [ -z "${4:-}" ] || [ -e "$4" ] && break; sleep 0.1; done
  for ((k = 1; k <= paste_count; k++)); do
    # The first waits for the client's offer to reach the session: until then the session pastes
    # what was copied before (in the session, or by an earlier client).
    for ((i = 0; i < (k == 1 ? 40 : 1); i++)); do
      paste_once "$1" && break
      [ "$k" -eq 1 ] && sleep 0.5
    done
    if cmp -s "$run/pasted" "$1"; then
      echo "paste $k: exact" >>"$3"
    else
      echo "paste $k: $(stat -c %s "$run/pasted") bytes, not the $(stat -c %s "$1") offered (xclip exit $status" \
        "after $((($(date +%s%N) - start) / 1000000)) ms: $(head -c 200 "$run/paste.stderr"))" >>"$3"
      break
    fi
  done
  touch "$2"
}

# Runs the client ($driver: the host driver or the Java application) in a session for each size.
clipboard_pastes() {  # least data requests the client counts
  local clip_user=$session_user bytes text log
  xrdp_clipboard_peer
  for bytes in ${QEL_PASTE_SIZES:-100 2048 65536}; do
    text=$run/text-$bytes.txt log=$run/pastes-$bytes.log
    paste_text "$bytes" "$text"
    : >"$log"
    # The session outlives a client and pastes what the last one offered until this one offers its
    # text: the Java application offers it once the session draws, and says so (a paste that meets
    # the offer fails in xrdp); the driver's first format list holds it.
    local flag="" extra=()
    [ "$driver" = "${QEL_JAVA_CLIENT:-}" ] && flag=$run/offered-$bytes extra=(--clipboard-offered "$flag")
    paste_loop "$text" "$run/leave-$bytes" "$log" "$flag" &
    local helper=$!
    QEL_PASSWORD=$password drive --port "$port" --security tls --accept-certificate --user "$clip_user" \
      --clipboard-send "$text" --stay 90 --leave-when "$run/leave-$bytes" "${extra[@]}"
    wait "$helper"
    [ "$(grep -c ': exact$' "$log")" -eq "$paste_count" ] ||
      fail "$bytes-byte text: $(grep -v ': exact$' "$log" | head -n 1) after $(grep -c ': exact$' "$log") exact pastes"
    expect_exit 0
    expect_field status active
    expect_field error_info 0x00000000
    # each paste asked the client (the driver counts the answers; the Java application is asked for
    # its data once, which the engine keeps for the later pastes)
    [ "$(field clipboard_served)" -ge "$1" ] ||
      fail "$bytes-byte text: $(field clipboard_served) data requests answered for $paste_count pastes"
    echo "$bytes-byte text: $paste_count pastes exact, $(field clipboard_served) requests answered"
  done
}

case_xrdp_clipboard_pastes() { clipboard_pastes "$paste_count"; }

# The sound handshake: formats offered, answered with what the player plays, training answered.
case_xrdp_sound_handshake() {
  QEL_XRDP_USER=$clip_user QEL_XRDP_PASSWORD=$password xrdp_peer tls high
  QEL_PASSWORD=$password drive --port "$port" --security tls --accept-certificate --user "$clip_user" --sound --stay 3
  expect_exit 0
  [ "$(field sound_formats_offered)" -gt 0 ] || fail "xrdp offered no audio formats"
  [ "$(field sound_formats_accepted)" -gt 0 ] || fail "no offered format was accepted"
  [ "$(field sound_trainings)" -ge 1 ] || fail "no training was answered"
  expect_field sound_stream 22050x2
}

case_shadow_sound_handshake() {
  shadow tls
  QEL_PASSWORD=x drive --port "$port" --security tls --accept-certificate --sound --stay 3
  expect_exit 0
  [ "$(field sound_formats_offered)" -gt 0 ] || fail "the shadow server offered no audio formats"
  [ "$(field sound_formats_accepted)" -gt 0 ] || fail "no offered format was accepted"
}

# ---- the channels through the Java application ----

# Each with users of its own: sessions of one user take each other's place.
case_java_xrdp_clipboard_text() {
  local clip_user=qelclip2 driver=$QEL_JAVA_CLIENT
  [ -x "$driver" ] || fail "no Java application (QEL_JAVA_CLIENT)"
  xrdp_clipboard_peer
  printf 'Grüße aus Köln, café; 漢字とかな、カタカナ; ÆØÅ ß' >"$run/client.txt"
  printf 'Ελληνικά, русский текст, 中文文本, señor' >"$run/session.txt"
  clipboard_exchange "$run/client.txt" "$run/session.txt"
  cmp "$run/pasted" "$run/client.txt" || fail "the session pasted other bytes than the application offered"
  cmp "$run/received" "$run/session.txt" || fail "the application received other bytes than the session copied"
  [ "$(field clipboard_served)" -ge 1 ] || fail "no data request was answered"
}

case_java_xrdp_clipboard_pastes() {
  local driver=$QEL_JAVA_CLIENT
  [ -x "$driver" ] || fail "no Java application (QEL_JAVA_CLIENT)"
  clipboard_pastes 1
}

case_java_xrdp_sound_handshake() {
  local clip_user=qelclip2
  QEL_XRDP_USER=$clip_user QEL_XRDP_PASSWORD=$password xrdp_peer tls high
  QEL_PASSWORD=$password java_client --port "$port" --security tls --user "$clip_user" --sound --stay 3
  expect_exit 0
  expect_field status active
  expect_field sound_stream 22050x2
}

case_java_xrdp_drive() {
  local driver=$QEL_JAVA_CLIENT
  [ -x "$driver" ] || fail "no Java application (QEL_JAVA_CLIENT)"
  xrdp_drive_shared qeldrive2 sdcard
}

# Frame acknowledgements: each update that ends frames is answered once, for its newest frame, and
# the server keeps sending frames (the clock redraws every second; a loaded machine may take a few
# seconds to start an xrdp session's clock, hence the long stay).
frame_acks() {  # least count; a drive whose sent bytes went to $run/sent.rec -> checks the answers
  local least=$1 acks
  acks=$(python3 "$here/frame_acks.py" "$run/sent.rec") || fail "cannot read the sent recording"
  echo "frame acknowledgements sent (count, first, last frame): $acks" >&2
  set -- $acks
  [ "$1" -ge "$least" ] || fail "only $1 frame acknowledgements: the server stopped sending frames"
  [ "$1" -lt 2 ] || [ "$3" -gt "$2" ] || fail "the acknowledged frames did not advance: $acks"
}
case_shadow_rfx_frame_acks() {
  shadow default
  QEL_PASSWORD=x drive --port "$port" --security tls --accept-certificate --codecs rfx --stay 10 \
    --record-sent "$run/sent.rec"
  expect_exit 0
  expect_sequence_done
  expect_codec rfx
  frame_acks 4
}
# xrdp's session stops sending frames after the first one or two in about one session of four here,
# whether the client answers each frame end or each update (2 of 8 sessions with the former): its
# count is no measure of the client's answers, only that the first frames were acknowledged in order.
case_xrdp_rfx_frame_acks() {
  xrdp_session 32 --min-psnr 30 -- --codecs rfx --connection-type lan --stay 10 --record-sent "$run/sent.rec"
  expect_codec rfx
  frame_acks 1
}

# ---- ordinary use against the bounds (README, "Checked against ordinary use"): runs by hand with
# e2e.sh, QEL_REVIEW_* picking the run; e2e_xrdp_rfx_3840x2160 keeps one in CI ----

# A session of QEL_REVIEW_SIZE (default 3840x2160) at QEL_REVIEW_BPP with QEL_REVIEW_CODECS, on the
# pattern with a clock of QEL_REVIEW_CLOCK pixels square redrawn every second, for QEL_REVIEW_STAY
# seconds: what the costliest update took of its drawing budget, the picture against the server's.
review_session() {  # xrdp|shadow
  local size=${QEL_REVIEW_SIZE:-3840x2160} bpp=${QEL_REVIEW_BPP:-32} codecs=${QEL_REVIEW_CODECS:-none}
  local stay=${QEL_REVIEW_STAY:-20} clock=${QEL_REVIEW_CLOCK:-600} w h display home screen
  w=${size%x*} h=${size#*x}
  pattern "$size"
  if [ "$1" = xrdp ]; then
    local user=qr$bpp${codecs:0:1}
    QEL_XRDP_USER=$user QEL_XRDP_PASSWORD=$password QEL_PATTERN=$run/pattern.xwd QEL_XRDP_MAX_BPP=$bpp \
      QEL_CLOCK_SIZE=$clock xrdp_peer tls high
    QEL_PASSWORD=$password drive --port "$port" --security tls --accept-certificate --user "$user" --bpp "$bpp" \
      --size "$size" --codecs "$codecs" --connection-type lan --stay "$stay" --png "$run/desktop.png" \
      --record-sent "$run/sent.rec"
    display=$(sed -n "s/.*login successful for user $user on display \([0-9][0-9]*\).*/\1/p" "$run"/xrdp-*/xrdp.log |
      tail -n 1)
    home=$(getent passwd "$user" | cut -d: -f6)
    screen=(env XAUTHORITY="$home/.Xauthority" xwd -root -display ":$display" -out "$run/screen.xwd")
  else
    QEL_SCREEN=$size QEL_CLOCK_SIZE=$clock start_peer shadow_on default
    QEL_PASSWORD=x drive --port "$port" --security tls --accept-certificate --bpp "$bpp" --size "$size" \
      --codecs "$codecs" --stay "$stay" --png "$run/desktop.png" --record-sent "$run/sent.rec"
    screen=(xwd -root -display ":$(cat "$run/xvfb.display")" -out "$run/screen.xwd")
  fi
  echo "review $1 $size ${bpp}bpp $codecs: exit $rc, $(field error_info) '$(field error_reason)', desktop $(field desktop)," \
    "codecs $(field codecs), $(field updates_drawn) updates, $(field failed_updates) failed, $(field bytes_received) bytes," \
    "drawing_budget_peak $(field drawing_budget_peak); frame acknowledgements (count, first, last):" \
    "$(python3 "$here/frame_acks.py" "$run/sent.rec")"
  expect_exit 0
  expect_sequence_done
  expect_field desktop "$size"
  "${screen[@]}" || fail "xwd failed"
  local bits=()
  case $bpp in 8) bits=(--bits 2) ;; 15|16) bits=(--bits 5) ;; esac
  [ "$codecs" = rfx ] && bits+=(--min-psnr 30)
  "$tools/qelrdp-compare" "$run/desktop.png" "$run/screen.xwd" --ignore $((w - clock)),$((h - clock)),$clock,$clock \
    "${bits[@]}" >"$run/compare.json" || fail "picture differs: $(cat "$run/compare.json")"
}
case_review_xrdp() { review_session xrdp; }
case_review_shadow() { review_session shadow; }

# Copying both ways for QEL_REVIEW_SECONDS (default 180): the session copies a new text (100 bytes
# to 8 KiB) and the client receives it; with the Java application (which offers its text again on
# each, --clipboard-reoffer) the session then pastes the client's text.
review_clipboard_both() {  # reoffer: yes|no
  local clip_user=$session_user seconds=${QEL_REVIEW_SECONDS:-180} extra=()
  [ "$1" = yes ] && extra=(--clipboard-reoffer)
  xrdp_clipboard_peer
  paste_text 2048 "$run/client.txt"
  {
    local k=0 i end bytes status start
    # the channel is up once the session pastes the client's text
    for ((i = 0; i < 40; i++)); do paste_once "$run/client.txt" && break; sleep 0.5; done
    end=$((SECONDS + seconds))
    while [ $SECONDS -lt $end ]; do
      k=$((k + 1))
      bytes=$((100 + (k * 997) % 8092))
      paste_text "$bytes" "$run/session.txt"
      printf 'session copy %d\n' "$k" >>"$run/session.txt"
      session_x xclip -i -selection clipboard <"$run/session.txt" >/dev/null 2>&1
      for ((i = 0; i < 100; i++)); do cmp -s "$run/received" "$run/session.txt" && break; sleep 0.1; done
      cmp -s "$run/received" "$run/session.txt" || { echo "copy $k: not received" >>"$run/both.log"; break; }
      echo "copy $k: received ($(date +%T.%N | cut -c1-12))" >>"$run/both.log"
      [ "$1" = yes ] || continue
      for ((i = 0; i < 50; i++)); do
        session_x timeout 10 xclip -o -selection clipboard -t UTF8_STRING >"$run/pasted" 2>/dev/null &&
          cmp -s "$run/pasted" "$run/client.txt" && break
        sleep 0.1
      done
      cmp -s "$run/pasted" "$run/client.txt" || { echo "paste $k: not the client's text" >>"$run/both.log"; break; }
      echo "paste $k: exact ($(date +%T.%N | cut -c1-12))" >>"$run/both.log"
    done
    touch "$run/leave"
  } &
  local helper=$!
  drive_limit=$((seconds + 60)) QEL_PASSWORD=$password drive --port "$port" --security tls --accept-certificate \
    --user "$clip_user" --clipboard-send "$run/client.txt" --clipboard-receive "$run/received" "${extra[@]}" \
    --stay $((seconds + 30)) --leave-when "$run/leave"
  wait "$helper"
  cat "$run/both.log"
  echo "review clipboard both ways ($1): $(grep -c ': received' "$run/both.log") copies received," \
    "$(grep -c ': exact' "$run/both.log") pastes exact; exit $rc, $(field error_info) '$(field error_reason)'," \
    "clipboard_texts $(field clipboard_texts), clipboard_served $(field clipboard_served)"
  ! grep -q 'not ' "$run/both.log" || fail "$(grep 'not ' "$run/both.log")"
  expect_exit 0
  expect_sequence_done
}
case_review_clipboard_both() { review_clipboard_both no; }
case_review_java_clipboard_both() {
  local driver=$QEL_JAVA_CLIENT
  [ -x "$driver" ] || fail "no Java application (QEL_JAVA_CLIENT)"
  review_clipboard_both yes
}

# Ordinary drive use for QEL_REVIEW_ROUNDS rounds (tests/e2e/drive_review.sh) in an xrdp session.
case_review_drive() {
  [ -c /dev/fuse ] && command -v fusermount3 >/dev/null || { echo "skipped: no FUSE here"; exit 77; }
  local user=qelrevdrive share=$run/share home mount i
  mkdir -p "$share"
  QEL_XRDP_USER=$user QEL_XRDP_PASSWORD=$password xrdp_peer tls high
  home=$(getent passwd "$user" | cut -d: -f6)
  mount=$home/thinclient_drives/share
  printf x >"$share/ready"
  QEL_PASSWORD=$password timeout 1200 "$driver" --port "$port" --security tls --accept-certificate --user "$user" \
    --stay 1100 --leave-when "$run/leave" --drive "$share" >"$run/driver.out" 2>"$run/driver.stderr" &
  local driver_pid=$!
  for ((i = 0; i < 200; i++)); do
    runuser -u "$user" -- test -e "$mount/ready" 2>/dev/null && break
    sleep 0.1
  done
  runuser -u "$user" -- env QEL_REVIEW_ROUNDS="${QEL_REVIEW_ROUNDS:-3}" bash "$here/drive_review.sh" "$mount" | tee "$run/review.log"
  touch "$run/leave"
  wait "$driver_pid"
  rc=$?
  json=$(tail -n 1 "$run/driver.out")
  echo "review drive: exit $rc, $(field error_info) '$(field error_reason)'"
  ! grep -q '^FAIL' "$run/review.log" || fail "$(grep '^FAIL' "$run/review.log")"
  expect_exit 0
  expect_sequence_done
}
