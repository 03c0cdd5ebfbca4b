# SPDX-License-Identifier: MIT
# Fails unless PROGRAM carries the TLS library's fast x86-64 maths for what
# a handshake and its records use. Each is chosen at run time by CPUID;
# here the code is looked for.
#   OpenSSL (Debian's libcrypto.a, built with its assembly): P-256
#     (ecp_nistz256), X25519, RSA (Montgomery multiplication with AVX2) and
#     AES-GCM with AES-NI;
#   wolfSSL: its single-precision maths for P-256 and RSA 2048
#     (--enable-sp --enable-sp-asm) and AES-GCM with AVX2 and AES-NI
#     (--enable-intelasm); without them (Debian's own options) an HTTPS
#     login takes about twice as long.
#   cmake -DPROGRAM=path/belquin -DTLS_LIBRARY=openssl|wolfssl -P check_fast_tls_maths.cmake

if(NOT PROGRAM OR NOT EXISTS "${PROGRAM}")
  message(FATAL_ERROR "PROGRAM not given or missing: '${PROGRAM}'")
endif()
if(TLS_LIBRARY STREQUAL "openssl")
  set(patterns " ecp_nistz256_mul_mont\n" " ecp_nistz256_ord_mul_mont\n" " x25519_fe51_mul\n"
               " rsaz_1024_mul_avx2\n" " aesni_gcm_encrypt\n")
elseif(TLS_LIBRARY STREQUAL "wolfssl")
  set(patterns " sp_256_mont_mul_avx2_4\n" " sp_2048_cond_sub_avx2_32\n"
               " AES_GCM_encrypt_avx2\n" " AES_GCM_encrypt\n")
else()
  message(FATAL_ERROR "TLS_LIBRARY is '${TLS_LIBRARY}': openssl or wolfssl")
endif()
execute_process(COMMAND nm "${PROGRAM}" OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PROGRAM} (stripped?)")
endif()
foreach(pattern IN LISTS patterns)
  string(FIND "${symbols}" "${pattern}" found)
  if(found EQUAL -1)
    string(STRIP "${pattern}" name)
    message(FATAL_ERROR "${PROGRAM} lacks ${name}: ${TLS_LIBRARY} was built without its fast maths")
  endif()
endforeach()
message(STATUS "${PROGRAM}: ${TLS_LIBRARY} with its x86-64 maths, AVX2 and AES-NI")
