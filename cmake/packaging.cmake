# Installation layout and Debian packages (CPack).
