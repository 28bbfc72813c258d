# Delay-loaded system DLLs.
#
# The program runs elevated from the user's Downloads folder, so a DLL planted beside it must never
# load. It calls SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) first; DLLs that are not
# "known DLLs" are linked through delay-load import libraries, so they are loaded on first use,
# after that call, and only from System32.
#
# qvx_delay_import(<target> <name>...) links lib<name>_delay.a, generated here from MinGW's import
# library lib<name>.a, or from cmake/delayimp/<name>.exports where MinGW has none.
function(_qvx_make_delay_lib name out_var)
  set(dir ${CMAKE_BINARY_DIR}/delayimp)
  set(lib ${dir}/lib${name}_delay.a)
  if(NOT EXISTS ${lib} OR CMAKE_CURRENT_FUNCTION_LIST_FILE IS_NEWER_THAN ${lib})
    file(MAKE_DIRECTORY ${dir})
    set(implib /usr/${QVX_MINGW_TRIPLE}/lib/lib${name}.a)
    set(exports_file ${CMAKE_SOURCE_DIR}/cmake/delayimp/${name}.exports)
    set(def "LIBRARY ${name}.dll\nEXPORTS\n")
    if(EXISTS ${implib})
      execute_process(COMMAND ${QVX_NM} ${implib} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "nm failed on ${implib}")
      endif()
      string(REGEX MATCHALL " I __imp_[^\r\n]+" entries "${syms}")
      set(seen "")
      foreach(e IN LISTS entries)
        string(REGEX REPLACE "^ I __imp_" "" sym "${e}")
        if(QVX_MINGW_TRIPLE MATCHES "^i686")
          string(REGEX REPLACE "^_" "" sym "${sym}")
        endif()
        # Some import libraries also carry interface ids (oleacc's IID_IAccessible): data that
        # uuid.a defines, never a function to load.
        if(sym MATCHES "^(IID|CLSID|LIBID|DIID)_")
          continue()
        endif()
        if(NOT sym IN_LIST seen)
          list(APPEND seen "${sym}")
          string(APPEND def "${sym}\n")
        endif()
      endforeach()
    elseif(EXISTS ${exports_file})
      # MinGW ships no import library for some system DLLs: their exports are listed here, one per
      # line with the 32-bit stdcall decoration (name@bytes), which the 64-bit build drops.
      file(STRINGS ${exports_file} lines REGEX "^[A-Za-z_]")
      foreach(sym IN LISTS lines)
        if(NOT QVX_MINGW_TRIPLE MATCHES "^i686")
          string(REGEX REPLACE "@[0-9]+$" "" sym "${sym}")
        endif()
        string(APPEND def "${sym}\n")
      endforeach()
    else()
      message(FATAL_ERROR "No import library ${implib} and no export list ${exports_file}")
    endif()
    file(WRITE ${dir}/${name}.def "${def}")
    set(kill "")
    if(QVX_MINGW_TRIPLE MATCHES "^i686")
      set(kill --kill-at)
    endif()
    execute_process(COMMAND ${QVX_DLLTOOL} --input-def ${dir}/${name}.def --dllname ${name}.dll
                            ${kill} --output-delaylib ${lib}.tmp
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dlltool failed for ${name}")
    endif()
    # Each function of a delay-load library has a small code stub ("load me, then jump") that its
    # import-table slot points at until the first call. The 32-bit linker drops the code of import
    # stubs that nothing calls by name, taking every member with .idata sections for an ordinary
    # import library; code declared dllimport calls through the slot, never by name, so the stub
    # went, the slot kept address 0, and the first call jumped there (the tooltip's common-controls
    # call, at the first pointer move over the window). Stubs moved to a .text$ section that is not
    # flagged as code still land in the program's code section, and that rule leaves them alone.
    execute_process(COMMAND ${QVX_OBJCOPY} --rename-section .text=.text$delaystub,contents,alloc,load,readonly,data
                            ${lib}.tmp ${lib}
                    RESULT_VARIABLE rc)
    file(REMOVE ${lib}.tmp)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "objcopy failed for the delay-load library of ${name}")
    endif()
  endif()
  set(${out_var} ${lib} PARENT_SCOPE)
endfunction()

function(qvx_delay_import target)
  foreach(name IN LISTS ARGN)
    _qvx_make_delay_lib(${name} lib)
    target_link_libraries(${target} PRIVATE ${lib})
  endforeach()
endfunction()
