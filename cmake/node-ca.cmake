# zt_node_ca_env(<out-var>): sets <out-var> to the VAR=value list under which a Node.js trusts the system's
# certificate authorities, for `cmake -E env` or a test's ENVIRONMENT.
#
# Node's official builds trust only the authorities they carry (Debian's own Node.js takes the system's): newer
# ones take the system's when told, older ones as extra certificates. A `cafile` or `ca` of the user's npm
# configuration replaces both, and what the user set of either variable stays: it is left out here, so that the
# command gets it from its own environment.
function(zt_node_ca_env out_var)
  set(env)
  if(NOT DEFINED ENV{NODE_USE_SYSTEM_CA})
    list(APPEND env NODE_USE_SYSTEM_CA=1)
  endif()
  find_file(zt_system_ca NAMES ca-certificates.crt ca-bundle.crt PATHS /etc/ssl/certs /etc/pki/tls/certs
            NO_DEFAULT_PATH NO_CACHE)
  if(NOT DEFINED ENV{NODE_EXTRA_CA_CERTS} AND zt_system_ca)
    list(APPEND env NODE_EXTRA_CA_CERTS=${zt_system_ca})
  endif()
  set(${out_var} ${env} PARENT_SCOPE)
endfunction()
