# Turns yt-dlp's armored release signing key into the keyring that gpgv reads,
# and stops the build unless it holds exactly the pinned key: one primary key
# with the expected fingerprint and no secret parts.
#
#   cmake -DARMORED=key.asc -DKEYRING=out.gpg -DFINGERPRINT=<40 hex> -DGPG=gpg
#         -DSCRATCH=<folder> -P yt-dlp-keyring.cmake
foreach(var ARMORED KEYRING FINGERPRINT GPG SCRATCH)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "yt-dlp-keyring.cmake needs -D${var}=")
  endif()
endforeach()

# gpg keeps state in its home folder; a scratch one leaves the builder's alone.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
file(CHMOD ${SCRATCH} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(candidate ${SCRATCH}/keyring.gpg)

execute_process(
  COMMAND ${GPG} --homedir ${SCRATCH} --batch --no-autostart --yes --dearmor --output ${candidate} ${ARMORED}
  RESULT_VARIABLE failed ERROR_VARIABLE said)
if(failed)
  message(FATAL_ERROR "gpg --dearmor ${ARMORED} failed: ${said}")
endif()
execute_process(
  COMMAND ${GPG} --homedir ${SCRATCH} --batch --no-autostart --with-colons --fixed-list-mode --show-keys ${candidate}
  RESULT_VARIABLE failed OUTPUT_VARIABLE listing ERROR_VARIABLE said)
if(failed)
  message(FATAL_ERROR "gpg --show-keys ${candidate} failed: ${said}")
endif()

string(REGEX MATCHALL "(^|\n)pub:" public "${listing}")
string(REGEX MATCHALL "(^|\n)(sec|ssb):" secret "${listing}")
list(LENGTH public n_public)
list(LENGTH secret n_secret)
# The first fpr line belongs to the primary key.
string(REGEX MATCH "\nfpr:::::::::([0-9A-F]+):" _ "${listing}")
set(found "${CMAKE_MATCH_1}")
string(REPLACE " " "" wanted "${FINGERPRINT}")
if(NOT n_public EQUAL 1 OR NOT n_secret EQUAL 0 OR NOT found STREQUAL wanted)
  message(FATAL_ERROR "${ARMORED} is not yt-dlp's signing key ${FINGERPRINT} alone:\n${listing}")
endif()
file(COPY_FILE ${candidate} ${KEYRING})
file(REMOVE_RECURSE ${SCRATCH})
