% Cases of kestrum_relax, kestrum_presolve and kestrum_feasrelax.
1;
function lp = small_lp()
  lp.A = sparse([6 4; 1 2]); lp.obj = [-5 -4]; lp.rhs = [24 6];
end
quiet = struct('OutputFlag', 0);

% The relaxation of a MIP is continuous and solves to the LP optimum; it
% prints no log line whatever the params say.
m = small_lp(); m.vtype = 'II';
out = evalc('rl = kestrum_relax(m, struct(''OutputFlag'', 1));');
ksm_check(isempty(out), 'kestrum_relax printed: %s', out);
ksm_check(all(rl.vtype == 'C'), 'relaxed vtype %s', rl.vtype');
r = kestrum(rl, quiet);
ksm_check(abs(r.objval + 21) <= 1e-6 * 21, 'relaxed optimum %g', r.objval);

% The presolved model solves to the original optimum.
k = 8;
p.A = sparse([eye(k); ones(1, k)]); p.obj = -(1:k); p.rhs = [ones(k, 1); 4];
p.lb = zeros(k, 1); p.ub = 2 * ones(k, 1);
orig = kestrum(p, quiet);
pm = kestrum_presolve(p, quiet);
ksm_check(isfield(pm, 'A') && isfield(pm, 'obj'), 'presolved model structure');
pr = kestrum(pm, quiet);
ksm_check(abs(pr.objval - orig.objval) <= 1e-6 * abs(orig.objval), 'presolved %g vs %g', ...
          pr.objval, orig.objval);

% Feasibility relaxation of an infeasible model.
inf.A = sparse([1 1; 1 1]); inf.sense = '<>'; inf.rhs = [1 3]; inf.obj = [1 1];
fr = kestrum_feasrelax(inf, 0, false, struct('rhs', [1 1]), quiet);
ksm_check(isfield(fr, 'model') && isfield(fr, 'feasobj'), 'feasrelax fields');
ksm_check(abs(fr.feasobj) <= 1e-9 || fr.feasobj == -1, 'feasobj without minrelax');
r = kestrum(fr.model, quiet);
ksm_check(strcmp(r.status, 'OPTIMAL') && abs(r.objval - 2) <= 1e-6 * 2, 'relaxed violation %g', r.objval);
fr = kestrum_feasrelax(inf, 0, true, struct('rhs', [1 1]), quiet);
ksm_check(abs(fr.feasobj - 2) <= 1e-6 * 2, 'minimal total penalty %g', fr.feasobj);

cases = {
  @() kestrum_feasrelax(inf, 0.5, false, struct()), 'relaxobjtype must be equal to 0, 1, or 2';
  @() kestrum_feasrelax(inf, 3, false, struct()), 'relaxobjtype must be equal to 0, 1, or 2';
  @() kestrum_feasrelax(inf, 0, 1, struct()), 'minrelax must be equal to true or false';
  @() kestrum_feasrelax(inf, 0, false, 5), 'penalties must be a 1x1 struct';
  @() kestrum_feasrelax(inf, 0, false, struct('lb', 1)), 'penalties.lb not a double vector of length equal to no. variables';
  @() kestrum_feasrelax(inf, 0, false), 'result = kestrum_feasrelax(model, relaxobjtype, minrelax, penalties)';
  @() kestrum_relax(), 'result = kestrum_relax(model)';
  @() kestrum_relax(m, quiet, 3), 'kestrum_relax(model, params)';
  @() kestrum_presolve(5), 'model must be a 1x1 struct';
};
for i = 1:rows(cases)
  ksm_expect_error(cases{i, 1}, 'kestrum:BadInput', cases{i, 2});
end
disp('kestrum_derived_test passed');
