# The build setting of the service's web origin. The agent admits the control channel only
# when a request's Origin equals it byte for byte, and browsers write an origin in one form
# only: the scheme, the host in lowercase, and the port only when it is not the scheme's
# default. A setting in any other form could never match, so it is refused when the build
# is configured instead of locking the service page out at run time.
#
# tandrel_service_origin(<origin> <error-var> <host-var>) sets <error-var> to a message that
# says what is wrong and why, or to "" and then <host-var> to the origin's host.
function(tandrel_service_origin origin error_var host_var)
  set(error "")
  set(host "")
  if(NOT origin MATCHES "^https://([A-Za-z0-9.-]+)(:([0-9]+))?$")
    set(error "TANDREL_SERVICE_ORIGIN must be an https origin (https://host or https://host:port, with no path or trailing '/'), got '${origin}'")
  else()
    set(host "${CMAKE_MATCH_1}")
    set(port "${CMAKE_MATCH_3}")
    string(TOLOWER "${host}" lower)
    if(NOT host STREQUAL lower)
      set(error "TANDREL_SERVICE_ORIGIN '${origin}' has uppercase letters in its host: browsers send the host in lowercase and the agent compares the origin byte for byte, so the service page could never connect. Use 'https://${lower}${CMAKE_MATCH_2}'.")
    elseif(port STREQUAL "443")
      set(error "TANDREL_SERVICE_ORIGIN '${origin}' names the default port :443: browsers leave the default port out of the origin and the agent compares it byte for byte, so the service page could never connect. Use 'https://${host}'.")
    elseif(NOT port STREQUAL "" AND (port MATCHES "^0" OR port GREATER 65535))
      set(error "TANDREL_SERVICE_ORIGIN '${origin}' has the port '${port}': a port is 1 to 65535, written without leading zeros as browsers write it, since the agent compares the origin byte for byte.")
    endif()
  endif()
  if(error)
    set(host "")
  endif()
  set(${error_var} "${error}" PARENT_SCOPE)
  set(${host_var} "${host}" PARENT_SCOPE)
endfunction()
