# SPDX-License-Identifier: MIT
# Fails unless PROGRAM carries wolfSSL's fast maths: the x86-64 assembly of
# its single-precision maths for P-256 and RSA 2048 (--enable-sp
# --enable-sp-asm) and AES-GCM with AVX2 and AES-NI (--enable-intelasm).
# Without them (Debian's own options) an HTTPS login takes about twice as
# long. Each is chosen at run time by CPUID; here the code is looked for.
#   cmake -DPROGRAM=path/belquin -P check_fast_tls_maths.cmake

if(NOT PROGRAM OR NOT EXISTS "${PROGRAM}")
  message(FATAL_ERROR "PROGRAM not given or missing: '${PROGRAM}'")
endif()
execute_process(COMMAND nm "${PROGRAM}" OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PROGRAM} (stripped?)")
endif()
foreach(pattern IN ITEMS " sp_256_mont_mul_avx2_4\n" " sp_2048_cond_sub_avx2_32\n"
                         " AES_GCM_encrypt_avx2\n" " AES_GCM_encrypt\n")
  string(FIND "${symbols}" "${pattern}" found)
  if(found EQUAL -1)
    string(STRIP "${pattern}" name)
    message(FATAL_ERROR "${PROGRAM} lacks ${name}: wolfSSL was built without its fast maths")
  endif()
endforeach()
message(STATUS "${PROGRAM}: wolfSSL with its x86-64 maths, AVX2 and AES-NI")
