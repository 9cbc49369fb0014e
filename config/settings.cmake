# Build settings that name the maker's servers, and the shell configuration built from them.
# The defaults point nowhere (.invalid never resolves) and the key's private half was never kept,
# so a build that does not set them can neither fetch nor accept an update.
set(MORVEX_UPDATE_HOST "updates.morvex.invalid" CACHE STRING "Host serving /updates/latest.json")
set(MORVEX_UPDATE_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEVDOTNCQkRBNURGMzlFQTUKUldTbG52TmQycnVUN0ovVGNsNVZybFVqaVhlNDcwQ1lZTDRNcWF1eEFFaW5kdmwyY3BvZnpyM2EK"
  CACHE STRING "Base64 text of the minisign public-key file that signs updates")
set(MORVEX_DOWNLOAD_PAGE "https://morvex.invalid/download" CACHE STRING "Download page offered to .deb installs")
set(MORVEX_SUPPORT_ADDRESS "support@morvex.invalid" CACHE STRING "Mail address of feedback drafts")
set(MORVEX_RELAY "wss://relay.morvex.invalid" CACHE STRING "Built-in relay of remote viewing")

set(MORVEX_CONFIG_DIR ${CMAKE_BINARY_DIR}/generated/config)
configure_file(${CMAKE_SOURCE_DIR}/config/shell.json ${MORVEX_CONFIG_DIR}/shell.json @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/config/links.json ${MORVEX_CONFIG_DIR}/links.json @ONLY)
file(READ ${MORVEX_CONFIG_DIR}/shell.json MORVEX_SHELL_JSON)
configure_file(${CMAKE_SOURCE_DIR}/config/shell_config.cc.in ${CMAKE_BINARY_DIR}/generated/shell_config.cc @ONLY)
set(MORVEX_SHELL_CONFIG_CC ${CMAKE_BINARY_DIR}/generated/shell_config.cc)
