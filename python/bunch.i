// Particles, bunches, statistics and trains of bunches.
%include "bunch_particles.i"
%include "bunch_time.i"
%include "bunch_info.i"
%include "bunch_beam.i"
%include "bunch_sampling.i"
%include "bunch_generator.i"
%include "bunch_frame.i"
