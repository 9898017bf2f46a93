// The statistics records of both bunch kinds.
%{
#include "vireloc/bunch/Bunch6d_info.hh"
#include "vireloc/bunch/Bunch6dT_info.hh"
%}

%include "vireloc/bunch/Bunch6d_info.hh"
%include "vireloc/bunch/Bunch6dT_info.hh"
