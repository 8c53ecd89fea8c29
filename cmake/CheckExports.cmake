# cmake -DNM=<nm> -DLIBRARY=<shared object> -DTYPES=<a;b;...> -P CheckExports.cmake
# Fails unless the library's dynamic symbol table defines the type information of every class
# in TYPES: without it, an application cannot catch those exceptions by type.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${NM} -D -C --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(missing "")
foreach(type ${TYPES})
  set(found FALSE)
  foreach(line ${lines})
    if(line MATCHES " typeinfo for ${type}$")
      set(found TRUE)
      break()
    endif()
  endforeach()
  if(NOT found)
    list(APPEND missing ${type})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "${LIBRARY} does not export the type information of: ${missing}")
endif()
