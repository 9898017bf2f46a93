import os

# The tests run without the banner and never reach out to the network.
os.environ.setdefault("VIRELOC_NOSPLASH", "1")
os.environ["VIRELOC_NO_UPDATE_CHECK"] = "1"
