# Windows-only parts of the build: image libraries, codec settings, manifests and the
# CLAP switch. Included by the root CMakeLists.txt when the target is Windows.

# Debian's framework carries no zlib, PNG or JPEG code of its own; the cross-build links
# the static libraries that scripts/build-windows prepares.
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
target_link_libraries(HarrowmereLooperDemo PRIVATE PNG::PNG JPEG::JPEG ZLIB::ZLIB)

# No codec libraries on Windows: the program reads and writes no audio files, so the
# framework's FLAC and Ogg Vorbis formats are left out.
target_compile_definitions(HarrowmereLooperDemo PUBLIC JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0)

# The framework has no DirectWrite fonts under MinGW and turns them off itself, with a
# warning; saying so up front keeps the build quiet.
set(HARROWMERE_WINDOWS_FRAMEWORK_DEFINITIONS JUCE_USE_DIRECTWRITE=0)
target_compile_definitions(HarrowmereLooperDemo PUBLIC ${HARROWMERE_WINDOWS_FRAMEWORK_DEFINITIONS})

# The version block and the two icon groups: the framework's resource script, which it
# gives the stand-alone program only, goes into the VST3 library too. One target makes
# the script, so that the two deliverables never generate it at the same time.
get_target_property(harrowmere_generated HarrowmereLooperDemo JUCE_GENERATED_SOURCES_DIRECTORY)
set(harrowmere_resources_rc ${harrowmere_generated}/resources.rc)
add_custom_target(HarrowmereLooperDemo_WindowsResources DEPENDS ${harrowmere_resources_rc})
add_dependencies(HarrowmereLooperDemo_Standalone HarrowmereLooperDemo_WindowsResources)
add_dependencies(HarrowmereLooperDemo_VST3 HarrowmereLooperDemo_WindowsResources)
target_sources(HarrowmereLooperDemo_VST3 PRIVATE ${harrowmere_resources_rc})

# The usual manifest (invoker execution level, common controls 6) in every deliverable:
# resource 1 for a program, 2 for a library, as the Windows loader expects.
set(harrowmere_manifest ${CMAKE_CURRENT_LIST_DIR}/harrowmere.manifest)
foreach(kind IN ITEMS program library)
    if(kind STREQUAL "program")
        set(id 1)
    else()
        set(id 2)
    endif()
    set(rc ${CMAKE_BINARY_DIR}/windows/manifest-${kind}.rc)
    file(WRITE ${rc} "${id} 24 \"${harrowmere_manifest}\"\n")
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${harrowmere_manifest})
    set(harrowmere_manifest_${kind} ${rc})
endforeach()

target_sources(HarrowmereLooperDemo_Standalone PRIVATE ${harrowmere_manifest_program})
target_sources(HarrowmereLooperDemo_VST3 PRIVATE ${harrowmere_manifest_library})

# What scripts/build-windows builds: the deliverables (the CLAP one unless turned off) and,
# added by tests/windows, the test hosts.
add_custom_target(HarrowmereLooperDemo_Windows)
add_dependencies(HarrowmereLooperDemo_Windows HarrowmereLooperDemo_Standalone HarrowmereLooperDemo_VST3)

option(HARROWMERE_WINDOWS_CLAP "Build the CLAP plug-in for Windows too" ON)
if(HARROWMERE_WINDOWS_CLAP)
    target_sources(HarrowmereLooperDemo_CLAP PRIVATE ${harrowmere_manifest_library})
    add_dependencies(HarrowmereLooperDemo_Windows HarrowmereLooperDemo_CLAP)
endif()
