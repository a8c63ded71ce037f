# The self-extracting modules: static Linux programs without a C library,
# built from the project's own sources (the decoder of the codec, the CRC,
# the cipher, the path policy and the name conversion) with the compiler
# alone, then embedded into zok as byte arrays.
#
# They are built by a command of their own rather than as targets, because
# none of the project's build flags (sanitizers, position-independent code,
# the C++ run time) may reach them. -static without -static-pie links them at
# a fixed address, with GCC and clang alike.
set(ZOK_SFX_DIR ${PROJECT_SOURCE_DIR}/src/sfx)
set(ZOK_SFX_OUT ${PROJECT_BINARY_DIR}/sfx)
set(ZOK_SFX_MESSAGES ${PROJECT_BINARY_DIR}/generated/sfx/sfx_messages.cpp)
set(ZOK_SFX_MESSAGE_NAMES
    Yes Always No Cancel FileAlreadyExists Overwrite FoundEncryptedFileNoPasswordSpecified EnterPassword
    ErrorWhileCreatingDestinationFile TriedToOverwriteDirectoryWithFile CouldNotCreateDirectory
    JuniorSfxArchivesDoNotProvide Testing Extracting Analyzing NotEnoughMemoryOrDictionaryOf CrcOk
    CrcCheckErrorOn ErrorWhileWriting ErrorWhileReadingArchive ArchiveIsBroken CouldNotOpenFile UserBreak
    Tested Listed Extracted NotExtractedASymbolicLinkStands LookingFor ReadyToProcess EnterNewSourcePath
    FileNotFoundOrArchiveBroken Processing NotEnoughSpaceOnDestinationDrive ContinuesFromAMissingVolumeLeft
    ThisVolumeWasReadAlreadyThe NothingToExtractNoEntryMatches TheLinkTargetCannotBeMade
    ANameWithALineBreak)
add_custom_command(
  OUTPUT ${ZOK_SFX_MESSAGES}
  COMMAND ${CMAKE_COMMAND} -DCATALOG=${PROJECT_SOURCE_DIR}/data/catalog.txt -DIDS=${ZOK_MSG_ID_H}
          "-DNAMES=${ZOK_SFX_MESSAGE_NAMES}" -DOUTPUT=${ZOK_SFX_MESSAGES} -P ${ZOK_SFX_DIR}/sfx_messages.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/data/catalog.txt ${ZOK_MSG_ID_H} ${ZOK_SFX_DIR}/sfx_messages.cmake
  COMMENT "Taking the self-extracting modules' messages from the catalog"
  VERBATIM)

set(ZOK_SFX_COMMON_SOURCES
    ${ZOK_SFX_DIR}/sfx_module.cpp ${ZOK_SFX_DIR}/sfx_archive.cpp ${ZOK_SFX_DIR}/sfx_destination.cpp
    ${ZOK_SFX_DIR}/sfx_output.cpp ${ZOK_SFX_DIR}/sfx_time.cpp ${ZOK_SFX_MESSAGES}
    ${PROJECT_SOURCE_DIR}/src/base/crc32.cpp ${PROJECT_SOURCE_DIR}/src/base/code_page.cpp
    ${PROJECT_SOURCE_DIR}/src/base/safe_path.cpp ${PROJECT_SOURCE_DIR}/src/base/volume_name.cpp
    ${PROJECT_SOURCE_DIR}/src/base/mask_match.cpp
    ${PROJECT_SOURCE_DIR}/src/codec/lz_decoder.cpp ${PROJECT_SOURCE_DIR}/src/codec/bit_reader.cpp
    ${PROJECT_SOURCE_DIR}/src/codec/stream_format.cpp)
set(ZOK_SFX_CRYPTO_SOURCES
    ${PROJECT_SOURCE_DIR}/src/crypto/cipher.cpp ${PROJECT_SOURCE_DIR}/src/crypto/blowfish.cpp
    ${PROJECT_SOURCE_DIR}/src/crypto/blowfish_tables.cpp ${PROJECT_SOURCE_DIR}/src/crypto/sha0.cpp)
file(GLOB ZOK_SFX_HEADERS CONFIGURE_DEPENDS ${ZOK_SFX_DIR}/*.h ${PROJECT_SOURCE_DIR}/src/base/*.h
     ${PROJECT_SOURCE_DIR}/src/codec/*.h ${PROJECT_SOURCE_DIR}/src/crypto/*.h ${PROJECT_SOURCE_DIR}/src/archive/format.h)

if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|aarch64|arm64)$")
  message(FATAL_ERROR "The self-extracting modules are built for x86-64 and AArch64 Linux only, not ${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(ZOK_SFX_FLAGS
    -std=c++20 -Os -Wall -Wextra -DZOK_FREESTANDING -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fno-stack-protector -fno-pie -fno-threadsafe-statics -ffunction-sections -fdata-sections -U_FORTIFY_SOURCE
    -I${PROJECT_SOURCE_DIR}/src -I${PROJECT_BINARY_DIR}/generated
    -nostdlib -static -Wl,--gc-sections -Wl,--build-id=none -Wl,-z,noexecstack -s)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  list(APPEND ZOK_SFX_FLAGS -fcf-protection=none)
endif()

foreach(kind junior senior)
  set(sources ${ZOK_SFX_DIR}/sfx_start.cpp ${ZOK_SFX_COMMON_SOURCES})
  set(defines "")
  if(kind STREQUAL "junior")
    set(defines -DZOK_SFX_JUNIOR)
  else()
    list(APPEND sources ${ZOK_SFX_CRYPTO_SOURCES})
  endif()
  add_custom_command(
    OUTPUT ${ZOK_SFX_OUT}/zok_sfx_${kind}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZOK_SFX_OUT}
    COMMAND ${CMAKE_CXX_COMPILER} ${ZOK_SFX_FLAGS} ${defines} -o ${ZOK_SFX_OUT}/zok_sfx_${kind} ${sources} -lgcc
    DEPENDS ${sources} ${ZOK_SFX_HEADERS} ${ZOK_MSG_ID_H}
    COMMENT "Building the ${kind} self-extracting module"
    VERBATIM)
endforeach()

set(ZOK_SFX_MODULE_BYTES ${PROJECT_BINARY_DIR}/generated/sfx_module_bytes.cpp)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/generated/sfx_module_bytes.cpp
  COMMAND ${CMAKE_COMMAND} -DJUNIOR=${ZOK_SFX_OUT}/zok_sfx_junior -DSENIOR=${ZOK_SFX_OUT}/zok_sfx_senior
          -DOUTPUT=${PROJECT_BINARY_DIR}/generated/sfx_module_bytes.cpp -P ${ZOK_SFX_DIR}/embed_modules.cmake
  DEPENDS ${ZOK_SFX_OUT}/zok_sfx_junior ${ZOK_SFX_OUT}/zok_sfx_senior ${ZOK_SFX_DIR}/embed_modules.cmake
  COMMENT "Embedding the self-extracting modules"
  VERBATIM)

# Host builds of the modules' code for the tests and the fuzz target: the
# same sources through the C library's system calls, built with the
# project's flags (and so with the sanitizers when they are on). They read
# the archive named by --a=<file>.
if(ZOK_TESTS)
  foreach(kind junior senior)
    set(sources ${ZOK_SFX_DIR}/sfx_host_calls.cpp ${ZOK_SFX_COMMON_SOURCES})
    if(kind STREQUAL "senior")
      list(APPEND sources ${ZOK_SFX_CRYPTO_SOURCES})
    endif()
    add_library(zok_sfx_code_${kind} STATIC ${sources})
    target_include_directories(zok_sfx_code_${kind} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
    target_compile_definitions(zok_sfx_code_${kind} PUBLIC ZOK_SFX_HOSTED $<$<STREQUAL:${kind},junior>:ZOK_SFX_JUNIOR>)
    add_executable(zok_sfx_host_${kind} ${ZOK_SFX_DIR}/sfx_host.cpp)
    target_link_libraries(zok_sfx_host_${kind} PRIVATE zok_sfx_code_${kind})
  endforeach()
endif()
